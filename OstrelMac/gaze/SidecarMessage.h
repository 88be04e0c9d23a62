#pragma once
// One line of the gaze companion's protocol (one JSON object a line, UTF-8, ended by a line
// feed), and the lines this application sends. Decoding is strict per key: a present key of the
// wrong type makes the whole line undecodable; absent keys and JSON null leave a field absent;
// keys not listed are ignored.

#include <QByteArrayView>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>
#include <optional>

namespace ostrel {

struct SidecarMessage {
    QString type; // "gaze", "status", "hello_ack", "pong"; others are ignored
    std::optional<double> x;
    std::optional<double> y;
    std::optional<QString> status;
    std::optional<double> accuracy_px;
    std::optional<QString> state;
    std::optional<double> t; // the companion's send time, seconds
    std::optional<quint64> seq;
    std::optional<QString> sidecarVersion;
    std::optional<QString> sidecar_version;
    std::optional<QString> protocol_version;
    std::optional<QString> app_version;
    std::optional<QString> model_id;
    std::optional<QString> model_version;
    std::optional<QString> landmark_source;

    // The message of one whole line (UTF-8 bytes without the line feed), or none when it does
    // not decode.
    static std::optional<SidecarMessage> decode(QByteArrayView line);

    friend bool operator==(const SidecarMessage&, const SidecarMessage&) = default;
};

// The messages this application sends, as compact JSON without the line feed.
namespace sidecar {
QString helloLine();
QString startStreamingLine();
QString stopStreamingLine();
QString pingLine(double unixSeconds);
// Compact JSON of a key-value map; none when it cannot be written (a non-finite number).
std::optional<QString> serialize(const QVariantMap& message);
} // namespace sidecar

} // namespace ostrel
