#include "capture/ROIScreenshotCaptureRequest.h"

#include <mutex>

namespace ostrel {

void ROIScreenshotCaptureRequest::cancel() {
    std::function<void()> terminate;
    {
        std::lock_guard lock(lock_);
        if (finished_) return;
        finished_ = true;
        cancelled_ = true;
        terminate = std::move(terminate_);
    }
    if (terminate) terminate();
}

bool ROIScreenshotCaptureRequest::finish() {
    std::lock_guard lock(lock_);
    if (finished_) return false;
    finished_ = true;
    terminate_ = nullptr;
    return true;
}

bool ROIScreenshotCaptureRequest::isCancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

bool ROIScreenshotCaptureRequest::isFinished() const {
    std::lock_guard lock(lock_);
    return finished_;
}

} // namespace ostrel
