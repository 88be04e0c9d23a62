#include "platform/linux/X11CaptureStream.h"

#include "platform/PlatformError.h"
#include "platform/linux/X11Desktop.h"
#include "runtime/Error.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace ostrel {

namespace {

// The root's child that holds the window (its frame), which is what the damage is reported on.
xcb_window_t topLevel(xcb_connection_t* c, xcb_window_t window) {
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) return XCB_NONE;
        const bool top = tree->parent == tree->root || tree->parent == XCB_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (top) return window;
        window = parent;
    }
}

} // namespace

X11CaptureStream::X11CaptureStream(std::shared_ptr<X11Desktop> x11, quint32 window,
                                   CaptureStreamConfiguration configuration, std::shared_ptr<Executor> sampleQueue,
                                   Handlers handlers, Clock& clock)
    : x11_(std::move(x11)), window_(window), configuration_(configuration), sampleQueue_(std::move(sampleQueue)),
      handlers_(std::move(handlers)), clock_(clock) {}

X11CaptureStream::~X11CaptureStream() {
    std::lock_guard lock(mutex_);
    stop();
}

void X11CaptureStream::startCapture(std::function<void(std::exception_ptr)> completion) {
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            const QByteArray display = x11_->display().toLocal8Bit();
            xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
            const xcb_query_extension_reply_t* damage =
                c && !xcb_connection_has_error(c) ? xcb_get_extension_data(c, &xcb_damage_id) : nullptr;
            const xcb_window_t top = damage && damage->present ? topLevel(c, window_) : XCB_NONE;
            if (top == XCB_NONE) {
                if (c) xcb_disconnect(c);
                error = std::make_exception_ptr(PlatformUnavailableError(QStringLiteral("window capture")));
            } else {
                std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
                const xcb_damage_damage_t id = xcb_generate_id(c);
                xcb_damage_create(c, id, top, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(c);
                wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                stopping_ = false;
                thread_ = std::thread([this, c, id] { loop(c, id); });
            }
        }
    }
    if (completion) completion(error);
}

void X11CaptureStream::stopCapture(std::function<void(std::exception_ptr)> completion) {
    {
        std::lock_guard lock(mutex_);
        stop();
    }
    if (completion) completion(nullptr);
}

void X11CaptureStream::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    const quint64 one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The thread still sees the flag at its next wake.
    }
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

void X11CaptureStream::loop(xcb_connection_t* c, quint32 damage) {
    const quint8 damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    const Clock::Duration interval = Clock::fromSeconds(std::max(0.0, configuration_.minimumFrameInterval));
    bool dirty = true; // the first frame is the whole window
    QList<CGRect> dirtyRects;
    Clock::Duration lastFrame = clock_.uptime() - interval;
    bool gone = false;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_ && !gone) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == damageEvent + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                dirtyRects << CGRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
                dirty = true;
            } else if (event->response_type == 0) {
                gone = true; // the window was destroyed: its damage object with it
            }
            std::free(event);
        }
        if (gone || xcb_connection_has_error(c)) break;
        int waitMs = -1;
        if (dirty) {
            const Clock::Duration due = lastFrame + interval;
            const Clock::Duration now = clock_.uptime();
            if (now >= due) {
                // Later changes report again from here on.
                xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
                xcb_flush(c);
                std::optional<QImage> image = x11_->windowImage(window_);
                if (!image) {
                    gone = true;
                    break;
                }
                ++imagesRead_;
                const QSize size(std::max(1, configuration_.width), std::max(1, configuration_.height));
                if (image->size() != size) image = image->scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                CaptureFrame frame{int(CaptureFrameStatus::complete), std::exchange(dirtyRects, {}), std::move(image)};
                const auto onFrame = handlers_.onFrame;
                if (onFrame) sampleQueue_->post([onFrame, frame] { onFrame(frame); });
                dirty = false;
                lastFrame = now;
                continue;
            }
            waitMs = int(std::ceil(std::chrono::duration<double, std::milli>(due - now).count()));
        }
        fds[0].revents = fds[1].revents = 0;
        ::poll(fds, 2, waitMs);
    }
    xcb_damage_destroy(c, damage);
    xcb_disconnect(c);
    if (gone && !stopping_ && handlers_.onStoppedWithError) {
        const auto onStopped = handlers_.onStoppedWithError;
        const QString why = QStringLiteral("the captured window %1 is gone").arg(window_);
        GlobalQueues::utility().async([onStopped, why] { onStopped(std::make_exception_ptr(Error(why))); });
    }
}

} // namespace ostrel
