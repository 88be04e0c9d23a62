#pragma once
// A running interactive region capture. Cancelling it ends the capture tool and drops its
// completion, once; any thread.

#include <functional>
#include <mutex>

namespace ostrel {

class ROIScreenshotCaptureRequest {
public:
    // `terminate` ends the capture tool.
    explicit ROIScreenshotCaptureRequest(std::function<void()> terminate = {}) : terminate_(std::move(terminate)) {}

    void cancel();
    // The capture completed: true unless it was cancelled (or completed) before.
    bool finish();
    bool isCancelled() const;
    bool isFinished() const;

private:
    mutable std::mutex lock_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::function<void()> terminate_;
};

} // namespace ostrel
