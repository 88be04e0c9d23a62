#include "platform/sim/SimDesktop.h"

#include "platform/ImageBufferPool.h"
#include "platform/PlatformError.h"
#include "runtime/GlobalQueues.h"

#include <QColor>
#include <mutex>

namespace ostrel {

// ---- Windows ----

SimDesktop::Window* SimDesktop::windowLocked(quint32 number) {
    for (Window& w : windows_)
        if (w.number == number) return &w;
    return nullptr;
}

void SimDesktop::raiseWindowLocked(quint32 number) {
    for (qsizetype i = 0; i < windows_.size(); ++i)
        if (windows_[i].number == number) {
            if (i != 0) windows_.move(i, 0);
            log(QStringLiteral("raise %1").arg(number));
            return;
        }
}

quint32 SimDesktop::addWindow(qint64 pid, const CGRect& bounds, const QString& title, int layer) {
    std::lock_guard lock(mutex_);
    auto app = apps_.find(pid);
    if (app == apps_.end()) return 0;
    Window w;
    w.number = nextWindow_++;
    w.pid = pid;
    w.bounds = bounds;
    w.title = title;
    w.layer = layer;
    w.element = newNode(pid, QStringLiteral("AXWindow"), app->second.element);
    Node* n = node(w.element);
    n->windowNumber = w.number;
    n->attributes.insert(AXNames::title, title);
    n->attributes.insert(AXNames::position, bounds.origin);
    n->attributes.insert(AXNames::size, bounds.size);
    n->settable = {AXNames::main, AXNames::position, AXNames::size};
    windows_.prepend(w);
    log(QStringLiteral("window %1 of %2").arg(w.number).arg(pid));
    return w.number;
}

void SimDesktop::closeWindow(quint32 number) {
    std::lock_guard lock(mutex_);
    for (qsizetype i = 0; i < windows_.size(); ++i)
        if (windows_[i].number == number) {
            eraseNodeLocked(windows_[i].element);
            windows_.removeAt(i);
            log(QStringLiteral("close window %1").arg(number));
            return;
        }
}

void SimDesktop::raiseWindow(quint32 number) {
    std::lock_guard lock(mutex_);
    raiseWindowLocked(number);
}

void SimDesktop::moveWindow(quint32 number, const CGRect& bounds) {
    std::lock_guard lock(mutex_);
    if (Window* w = windowLocked(number)) {
        w->bounds = bounds;
        if (Node* n = node(w->element)) {
            n->attributes.insert(AXNames::position, bounds.origin);
            n->attributes.insert(AXNames::size, bounds.size);
        }
    }
}

SimElementId SimDesktop::windowElement(quint32 number) const {
    std::lock_guard lock(mutex_);
    for (const Window& w : windows_)
        if (w.number == number) return w.element;
    return 0;
}

void SimDesktop::setWindowImage(quint32 number, const QImage& image) {
    std::lock_guard lock(mutex_);
    if (Window* w = windowLocked(number)) w->image = image;
}

void SimDesktop::setWindowListAvailable(bool available) {
    std::lock_guard lock(mutex_);
    windowListAvailable_ = available;
}

QList<Screen> SimDesktop::screens() const {
    std::lock_guard lock(mutex_);
    return screens_;
}

void SimDesktop::setScreens(const QList<Screen>& screens) {
    {
        std::lock_guard lock(mutex_);
        screens_ = screens;
    }
    emit windowServer_->didChangeScreenParameters();
}

CGPoint SimDesktop::pointer() const {
    std::lock_guard lock(mutex_);
    return pointer_;
}

void SimDesktop::setPointer(CGPoint location) {
    std::lock_guard lock(mutex_);
    pointer_ = location;
}

void SimDesktop::setMouseButtonDown(MouseButton button, bool down) {
    std::lock_guard lock(mutex_);
    if (down)
        buttonsDown_.insert(button);
    else
        buttonsDown_.erase(button);
}

std::optional<QList<WindowInfo>> SimWindowServer::windowList(unsigned options, quint32 relativeToWindow) const {
    std::lock_guard lock(desktop_.mutex_);
    if (!desktop_.windowListAvailable_) return std::nullopt;
    QList<WindowInfo> out;
    const bool including = options & WindowListOption::includingWindow;
    const bool above = options & WindowListOption::onScreenAboveWindow;
    const bool below = options & WindowListOption::onScreenBelowWindow;
    const bool onlyThat = including && !above && !below && !(options & WindowListOption::onScreenOnly);
    bool passedRelative = false; // the list runs front to back
    for (const auto& w : desktop_.windows_) {
        const bool isRelative = relativeToWindow != 0 && w.number == relativeToWindow;
        const bool inFront = relativeToWindow != 0 && !passedRelative && !isRelative;
        if (isRelative) passedRelative = true;
        if (onlyThat) {
            if (!isRelative) continue;
        } else if (relativeToWindow != 0 && (above || below)) {
            const bool keep = (isRelative && including) || (above && inFront) || (below && !inFront && !isRelative);
            if (!keep) continue;
        }
        const auto app = desktop_.apps_.find(w.pid);
        WindowInfo info;
        info.number = w.number;
        info.ownerProcessIdentifier = w.pid;
        info.layer = w.layer;
        info.bounds = w.bounds;
        info.ownerName = app == desktop_.apps_.end() ? QString() : app->second.name;
        info.title = w.title;
        out.append(info);
    }
    return out;
}

bool SimWindowServer::warpPointer(CGPoint point) {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.pointer_ = point;
    desktop_.log(QStringLiteral("warp %1,%2").arg(point.x).arg(point.y));
    return true;
}

bool SimWindowServer::showOnAllSpaces(QWindow& window) {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.log(QStringLiteral("all spaces %1").arg(window.objectName()));
    return true;
}

bool SimWindowServer::hasCompositingManager() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.compositing_;
}

void SimDesktop::setCompositingManager(bool running) {
    std::lock_guard lock(mutex_);
    compositing_ = running;
}

bool SimWindowServer::isMouseButtonDown(MouseButton button) const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.buttonsDown_.count(button) > 0;
}

std::optional<QImage> SimWindowServer::windowImage(quint32 windowNumber, const CGRect& bounds) const {
    std::lock_guard lock(desktop_.mutex_);
    if (!desktop_.screenRecording_) return std::nullopt;
    for (const auto& w : desktop_.windows_) {
        if (w.number != windowNumber) continue;
        QImage image = w.image;
        if (image.isNull()) {
            image =
                QImage(std::max(1, int(w.bounds.width())), std::max(1, int(w.bounds.height())), QImage::Format_ARGB32);
            image.fill(QColor::fromHsv(int(w.number * 37 % 360), 160, 200));
        }
        if (!bounds.isNull()) {
            const QRect crop(int(bounds.minX() - w.bounds.minX()), int(bounds.minY() - w.bounds.minY()),
                             int(bounds.width()), int(bounds.height()));
            image = ImageBufferPool::shared().copy(image, crop);
        }
        return image;
    }
    return std::nullopt;
}

// ---- Capture streams ----

class SimCaptureStream final : public WindowCaptureStream, public std::enable_shared_from_this<SimCaptureStream> {
public:
    SimCaptureStream(SimDesktop& desktop, quint32 window, std::shared_ptr<Executor> queue, Handlers handlers)
        : desktop_(desktop), window_(window), queue_(std::move(queue)), handlers_(std::move(handlers)) {}

    void startCapture(std::function<void(std::exception_ptr)> completion) override {
        std::exception_ptr error;
        {
            std::lock_guard lock(desktop_.mutex_);
            error = desktop_.captureStartError_;
            if (!error) running_ = true;
            desktop_.log(QStringLiteral("capture start %1%2")
                             .arg(window_)
                             .arg(error ? QLatin1String(" failed") : QLatin1String("")));
        }
        GlobalQueues::utility().async([completion = std::move(completion), error] { completion(error); });
    }

    void stopCapture(std::function<void(std::exception_ptr)> completion) override {
        bool confirms = true;
        {
            std::lock_guard lock(desktop_.mutex_);
            running_ = false;
            confirms = desktop_.captureStopConfirms_;
            desktop_.log(QStringLiteral("capture stop %1").arg(window_));
        }
        if (confirms) GlobalQueues::utility().async([completion = std::move(completion)] { completion(nullptr); });
    }

    // With the desktop's mutex held.
    bool isRunningLocked() const { return running_; }
    quint32 window() const { return window_; }

    void deliver(const CaptureFrame& frame) {
        auto self = shared_from_this();
        queue_->post([self, frame] {
            if (self->handlers_.onFrame) self->handlers_.onFrame(frame);
        });
    }
    void failWith(std::exception_ptr error) {
        {
            std::lock_guard lock(desktop_.mutex_);
            running_ = false;
        }
        auto self = shared_from_this();
        GlobalQueues::utility().async([self, error] {
            if (self->handlers_.onStoppedWithError) self->handlers_.onStoppedWithError(error);
        });
    }

private:
    SimDesktop& desktop_;
    quint32 window_;
    std::shared_ptr<Executor> queue_;
    Handlers handlers_;
    bool running_ = false; // guarded by the desktop's mutex
};

void SimDesktop::failShareableContent(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    shareableError_ = std::move(error);
}

void SimDesktop::failCaptureStart(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    captureStartError_ = std::move(error);
}

void SimDesktop::setCaptureStopConfirms(bool confirms) {
    std::lock_guard lock(mutex_);
    captureStopConfirms_ = confirms;
}

std::vector<std::shared_ptr<SimCaptureStream>> SimDesktop::runningStreamsLocked(quint32 windowNumber) const {
    std::vector<std::shared_ptr<SimCaptureStream>> out;
    for (const auto& weak : streams_)
        if (auto s = weak.lock(); s && s->window() == windowNumber && s->isRunningLocked()) out.push_back(s);
    return out;
}

void SimDesktop::emitCaptureFrame(quint32 windowNumber, const CaptureFrame& frame) {
    std::vector<std::shared_ptr<SimCaptureStream>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = runningStreamsLocked(windowNumber);
    }
    for (const auto& s : targets) s->deliver(frame);
}

void SimDesktop::stopCaptureWithError(quint32 windowNumber, std::exception_ptr error) {
    std::vector<std::shared_ptr<SimCaptureStream>> targets;
    {
        std::lock_guard lock(mutex_);
        log(QStringLiteral("capture error %1").arg(windowNumber));
        targets = runningStreamsLocked(windowNumber);
    }
    for (const auto& s : targets) s->failWith(error);
}

int SimDesktop::runningCaptureCount(quint32 windowNumber) const {
    std::lock_guard lock(mutex_);
    return int(runningStreamsLocked(windowNumber).size());
}

QCoro::Task<std::optional<ShareableWindow>> SimWindowServer::shareableWindow(quint32 windowNumber) {
    std::optional<ShareableWindow> found;
    {
        std::lock_guard lock(desktop_.mutex_);
        if (desktop_.shareableError_) std::rethrow_exception(desktop_.shareableError_);
        for (const auto& w : desktop_.windows_) {
            if (w.number != windowNumber) continue;
            const auto app = desktop_.apps_.find(w.pid);
            found = ShareableWindow{w.number, w.pid,
                                    app == desktop_.apps_.end() ? QString() : app->second.bundleIdentifier, w.bounds};
        }
    }
    co_return found;
}

std::shared_ptr<WindowCaptureStream> SimWindowServer::makeCaptureStream(const ShareableWindow& window,
                                                                        const CaptureStreamConfiguration& configuration,
                                                                        std::shared_ptr<Executor> sampleQueue,
                                                                        WindowCaptureStream::Handlers handlers) {
    if (!sampleQueue) throw PlatformUnavailableError(QStringLiteral("capture stream without a queue"));
    auto stream =
        std::make_shared<SimCaptureStream>(desktop_, window.number, std::move(sampleQueue), std::move(handlers));
    std::lock_guard lock(desktop_.mutex_);
    std::erase_if(desktop_.streams_, [](const auto& w) { return w.expired(); });
    desktop_.streams_.push_back(stream);
    desktop_.log(QStringLiteral("capture stream %1 %2x%3")
                     .arg(window.number)
                     .arg(configuration.width)
                     .arg(configuration.height));
    return stream;
}

} // namespace ostrel
