#pragma once
// What a practice recording publishes instead of delivering its text: the getting-started
// guide's practice box shows it.

#include "backend/DLMaterial.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct PracticeTranscriptResult {
    QString transcript;
    QString composedText;
    std::optional<double> duration; // seconds
    QList<DLMaterial> materials;

    friend bool operator==(const PracticeTranscriptResult&, const PracticeTranscriptResult&) = default;
};

enum class PracticeTranscriptStatus { idle, recording, processing, success, noSpeech, cancelled, failed };

} // namespace ostrel
