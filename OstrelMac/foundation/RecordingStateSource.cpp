#include "foundation/RecordingStateSource.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

namespace {
class IdleRecordingState : public RecordingStateSource {
public:
    std::optional<RecordingMode> recordingMode() const override { return std::nullopt; }
    bool isRecording() const override { return false; }
    bool isProcessing() const override { return false; }
};
} // namespace

RecordingStateSource& RecordingStateSource::shared() {
    return ServiceRegistry::instance().resolve<RecordingStateSource>(
        [] { return std::make_shared<IdleRecordingState>(); });
}

void RecordingStateSource::install(std::shared_ptr<RecordingStateSource> source) {
    ServiceRegistry::instance().install<RecordingStateSource>(std::move(source));
}

} // namespace ostrel
