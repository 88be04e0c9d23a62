#pragma once
// The dictation materials a Quick Answer turn offers its question: selected texts and the
// screenshots taken while the user asked.

#include <QDateTime>
#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerSelectedTextEntry {
    QString materialID; // upper-case UUID
    QString text;       // as captured, not trimmed
    std::optional<QString> source;
    QDateTime capturedAt;

    friend bool operator==(const QuickAnswerSelectedTextEntry&, const QuickAnswerSelectedTextEntry&) = default;
};

struct QuickAnswerTurnScreenshotEntry {
    QString materialID;
    QString imageBase64; // the file's bytes, standard Base64
    QString fileName;    // the file's last path component
    QDateTime capturedAt;

    friend bool operator==(const QuickAnswerTurnScreenshotEntry&, const QuickAnswerTurnScreenshotEntry&) = default;
};

} // namespace ostrel
