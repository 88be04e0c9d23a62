#include "ui/guide/GuidePracticeRecording.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

GuidePracticeRecording& GuidePracticeRecording::shared() { return *sharedOwned(); }

std::shared_ptr<GuidePracticeRecording> GuidePracticeRecording::sharedOwned() {
    return ServiceRegistry::instance().resolveShared<GuidePracticeRecording>(
        [] { return std::make_shared<GuidePracticeRecording>(); });
}

void GuidePracticeRecording::setPracticeTranscriptEnabled(bool on) {
    practiceEnabled_ = on;
    if (hooks.setPracticeTranscriptEnabled) hooks.setPracticeTranscriptEnabled(on);
}

bool GuidePracticeRecording::activePracticeTranscriptSession() const {
    return hooks.activePracticeTranscriptSession && hooks.activePracticeTranscriptSession();
}

void GuidePracticeRecording::clearPracticeTranscript() {
    if (hooks.clearPracticeTranscript) return hooks.clearPracticeTranscript(); // mirrored back
    practiceTranscriptStatus.set(PracticeTranscriptStatus::idle);
    practiceTranscriptResult.set(std::nullopt);
    practiceTranscriptErrorMessage.set(std::nullopt);
}

void GuidePracticeRecording::resetAllSessionState() {
    if (hooks.resetAllSessionState) return hooks.resetAllSessionState();
    clearPracticeTranscript();
}

} // namespace ostrel
