#include "promptbuilder/RecordingContext.h"

namespace ostrel {

RecordingContext::RecordingContext(QDateTime startTime, QString sessionID)
    : startTime(std::move(startTime)), sessionID(std::move(sessionID)) {}

SerialQueue& RecordingContext::queue() {
    if (!queue_) queue_ = std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.recordingcontext"));
    return *queue_;
}

} // namespace ostrel
