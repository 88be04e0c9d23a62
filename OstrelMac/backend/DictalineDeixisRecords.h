#pragma once
// Pointing: the locate request and reply of "/api/dictaline/referent/locate", and the client
// messages of the pointing audio stream ("dictaline.deixis.v1"), whose keys travel exactly as
// written here, without any conversion.

#include "backend/QAPointCodable.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct DictalineDeixisBBoxNorm {
    double xMin = 0;
    double yMin = 0;
    double xMax = 0;
    double yMax = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineDeixisBBoxNorm fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineDeixisBBoxNorm&, const DictalineDeixisBBoxNorm&) = default;
};

// Encoded only; the record declares its snake_case keys.
struct DictalineDeixisLocateRequest {
    QString profile{}; // "document"
    QString turnID{};
    QString candidateID{};
    qint64 revision = 0;
    QString phrase{};
    QString headClass{};
    QString frameID{};
    QString locatorImageBase64{};
    qint64 locatorWidth = 0;
    qint64 locatorHeight = 0;
    QAPointCodable gazePointNorm{};
    std::optional<QString> appName{};
    std::optional<QString> bundleID{};
    std::optional<QString> windowTitle{};
    std::optional<QString> browserURL{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const DictalineDeixisLocateRequest&, const DictalineDeixisLocateRequest&) = default;
};

struct DictalineDeixisLocateTarget {
    QString targetID{};
    DictalineDeixisBBoxNorm bboxNorm{};

    static DictalineDeixisLocateTarget fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineDeixisLocateTarget&, const DictalineDeixisLocateTarget&) = default;
};

struct DictalineDeixisLocateResponse {
    QString turnID{};
    QString candidateID{};
    qint64 revision = 0;
    QString frameID{};
    bool found = false;
    QList<DictalineDeixisLocateTarget> targets{}; // empty when the key is missing or null
    std::optional<DictalineDeixisBBoxNorm> bboxNorm{};
    std::optional<double> confidence{};

    static DictalineDeixisLocateResponse fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineDeixisLocateResponse&, const DictalineDeixisLocateResponse&) = default;
};

// ---- stream messages: every field required, keys literal -------------------------------------

struct DictalineDeixisStartMessage {
    qint64 v = 1;
    QString type = QStringLiteral("start");
    QString turnID{};
    QString codec = QStringLiteral("pcm_s16le");
    qint64 sampleRateHz = 16000;
    qint64 channels = 1;
    QString timeOrigin{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static DictalineDeixisStartMessage fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const DictalineDeixisStartMessage&, const DictalineDeixisStartMessage&) = default;
};

struct DictalineDeixisAudioChunkMessage {
    static constexpr double sampleRateHz = 16000.0;

    qint64 v = 1;
    QString type = QStringLiteral("audio_chunk");
    QString turnID{};
    qint64 seq = 0;
    qint64 t0Ms = 0;
    qint64 t1Ms = 0;
    QString audioB64{}; // signed 16-bit little-endian samples, standard base64

    // A sample position on the turn's timeline in whole milliseconds, truncated after the
    // double-precision steps (1,033,600 samples give 64599).
    static qint64 milliseconds(qint64 samplePosition);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static DictalineDeixisAudioChunkMessage fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const DictalineDeixisAudioChunkMessage&, const DictalineDeixisAudioChunkMessage&) = default;
};

struct DictalineDeixisEndMessage {
    qint64 v = 1;
    QString type = QStringLiteral("end");
    QString turnID{};
    qint64 lastSeq = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static DictalineDeixisEndMessage fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const DictalineDeixisEndMessage&, const DictalineDeixisEndMessage&) = default;
};

struct DictalineDeixisCancelMessage {
    qint64 v = 1;
    QString type = QStringLiteral("cancel");
    QString turnID{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static DictalineDeixisCancelMessage fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const DictalineDeixisCancelMessage&, const DictalineDeixisCancelMessage&) = default;
};

// A server envelope: "kind", then the payload record under "payload" (decoded without looking
// at the kind). The payload is coded with the envelope's coding; the messages' snake_case keys read
// and write the same either way.
template <class Payload>
struct DictalineDeixisLocateEnvelope {
    QString kind{};
    Payload payload{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const {
        RecordWriter w(coding);
        w.put(u"kind", kind).put(u"payload", payload);
        return w.take();
    }
    static DictalineDeixisLocateEnvelope fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend) {
        const RecordReader r(object, coding);
        return {r.required<QString>(u"kind"), r.required<Payload>(u"payload")};
    }
    friend bool operator==(const DictalineDeixisLocateEnvelope&, const DictalineDeixisLocateEnvelope&) = default;
};

} // namespace ostrel
