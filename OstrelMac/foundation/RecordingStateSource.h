#pragma once
// What diagnostics read of the recording manager. The recording layer sits above this one,
// so its manager installs itself here; until then nothing is recording. Read on the GUI
// thread only.

#include "foundation/RecordingMode.h"

#include <memory>
#include <optional>

namespace ostrel {

class RecordingStateSource {
public:
    virtual ~RecordingStateSource() = default;
    virtual std::optional<RecordingMode> recordingMode() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isProcessing() const = 0;

    // The installed source (the recording manager), or an idle one when none is installed.
    static RecordingStateSource& shared();
    static void install(std::shared_ptr<RecordingStateSource> source);
};

} // namespace ostrel
