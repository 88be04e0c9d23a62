#pragma once
// A capture stream of one X11 window: a thread with its own connection watches the window's
// damage (XDamage) and, after each change, reads the window's picture (XComposite, through the
// desktop) at most once per minimum frame interval, scaled into the configured size. Only
// changes are read: an unchanged window, or a stream that is not started, costs nothing. The
// first frame after the start is the whole window.

#include "platform/WindowServer.h"
#include "runtime/Clock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

struct xcb_connection_t;

namespace ostrel {

class X11Desktop;

class X11CaptureStream final : public WindowCaptureStream {
public:
    X11CaptureStream(std::shared_ptr<X11Desktop> x11, quint32 window, CaptureStreamConfiguration configuration,
                     std::shared_ptr<Executor> sampleQueue, Handlers handlers, Clock& clock);
    ~X11CaptureStream() override;

    void startCapture(std::function<void(std::exception_ptr)> completion) override;
    void stopCapture(std::function<void(std::exception_ptr)> completion) override;

    // How many pictures were read so far (for tests).
    int imagesRead() const { return imagesRead_.load(); }

private:
    void loop(xcb_connection_t* connection, quint32 damage);
    void stop();

    std::shared_ptr<X11Desktop> x11_;
    quint32 window_;
    CaptureStreamConfiguration configuration_;
    std::shared_ptr<Executor> sampleQueue_;
    Handlers handlers_;
    Clock& clock_;
    std::mutex mutex_; // start and stop one at a time
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> imagesRead_{0};
    int wakeFd_ = -1;
};

} // namespace ostrel
