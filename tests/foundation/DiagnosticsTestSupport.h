#pragma once
// Shared by the diagnostics and reporting tests: the log capture and a scriptable recording state.

#include "foundation/RecordingStateSource.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/LogCapture.h"

#include <memory>

namespace ostrel::test {

class FakeRecordingState : public RecordingStateSource {
public:
    std::optional<RecordingMode> mode;
    bool recording = false;
    bool processing = false;

    std::optional<RecordingMode> recordingMode() const override { return mode; }
    bool isRecording() const override { return recording; }
    bool isProcessing() const override { return processing; }
};

} // namespace ostrel::test
