#pragma once
// The mode of a recording turn, shared across the application. It has no stored text; logs name
// a mode by its case name.

#include <QString>

namespace ostrel {

enum class RecordingMode { transcript, qa, prompt };

// "transcript", "qa" or "prompt", as logs and diagnostics write it.
inline QString recordingModeName(RecordingMode mode) {
    switch (mode) {
    case RecordingMode::transcript:
        return QStringLiteral("transcript");
    case RecordingMode::qa:
        return QStringLiteral("qa");
    case RecordingMode::prompt:
        return QStringLiteral("prompt");
    }
    return {};
}

} // namespace ostrel
