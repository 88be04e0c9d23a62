#pragma once
// The data of the "/api/transcribe" reply: the text, its word timings and the pointing candidates
// found in the speech. Read only.

#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct WordTimestamp {
    QString word{};
    double start = 0;
    double end = 0;

    static WordTimestamp fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const WordTimestamp&, const WordTimestamp&) = default;
};

struct DictalineDeixisFinalCandidate {
    QString candidateID{};
    qint64 revision = 0;
    QString phrase{};
    qint64 mentionStartMs = 0;
    qint64 mentionEndMs = 0;
    QString headClass{};
    double confidence = 0;

    static DictalineDeixisFinalCandidate fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineDeixisFinalCandidate&, const DictalineDeixisFinalCandidate&) = default;
};

struct TranscriptionData {
    QString text{};
    std::optional<QString> deliveryText{};
    std::optional<QString> rawText{};
    std::optional<QString> language{};
    std::optional<double> confidence{};
    std::optional<double> start{};
    std::optional<double> end{};
    std::optional<QList<WordTimestamp>> words{};
    std::optional<QList<DictalineDeixisFinalCandidate>> deixisCandidates{};
    std::optional<QString> resolvedMode{};

    static TranscriptionData fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const TranscriptionData&, const TranscriptionData&) = default;
};

} // namespace ostrel
