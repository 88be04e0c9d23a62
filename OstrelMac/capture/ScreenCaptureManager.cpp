#include "capture/ScreenCaptureManager.h"

#include "capture/BrowserURLCache.h"

#include "platform/Accessibility.h"
#include "platform/Automation.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Task.h"
#include "runtime/Text.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ostrel {

namespace {
constexpr auto kFresh = std::chrono::milliseconds(3000);
constexpr auto kRefreshAfter = std::chrono::milliseconds(750);
constexpr auto kScriptTimeout = std::chrono::seconds(2);
} // namespace

ScreenCaptureManager::ScreenCaptureManager() = default;
ScreenCaptureManager::~ScreenCaptureManager() = default;

ScreenCaptureManager& ScreenCaptureManager::shared() {
    return ServiceRegistry::instance().resolve<ScreenCaptureManager>();
}

std::optional<ScreenCaptureManager::WindowInfo> ScreenCaptureManager::frontmostWindowInfo() const {
    const Platform& platform = Platform::shared();
    const auto front = platform.windowServer().frontmostWindowInfo(platform.workspace(), platform.accessibility());
    if (!front) return std::nullopt;
    WindowInfo info;
    info.title = front->window.title;
    if (!front->appName.isEmpty()) info.processName = front->appName;
    if (!front->bundleIdentifier.isEmpty()) info.bundleID = front->bundleIdentifier;
    info.ownerPID = static_cast<qint32>(front->processIdentifier);
    info.windowID = front->window.number;
    info.bounds = front->window.bounds;
    return info;
}

std::optional<QString> ScreenCaptureManager::browserTabURLScript(const QString& bundleID) {
    const auto activeTab = [](const char* name) {
        return QStringLiteral("tell application \"%1\" to get URL of active tab of front window")
            .arg(QLatin1String(name));
    };
    if (bundleID == u"com.google.Chrome") return activeTab("Google Chrome");
    if (bundleID == u"com.microsoft.edgemac") return activeTab("Microsoft Edge");
    if (bundleID == u"com.brave.Browser") return activeTab("Brave Browser");
    if (bundleID == u"com.apple.Safari")
        return QStringLiteral("tell application \"Safari\" to get URL of front document");
    if (bundleID == u"company.thebrowser.Browser") return activeTab("Arc");
    return std::nullopt;
}

std::optional<QString> ScreenCaptureManager::browserURL(const std::optional<QString>& bundleID, qint32 ownerPID,
                                                        quint32 windowID) {
    return BrowserURLCache::shared().url(bundleID, ownerPID, windowID);
}

void ScreenCaptureManager::refresh(const QString& bundleID, Key key) {
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->refreshing.contains(key)) return;
        cache_->refreshing.insert(key);
    }
    const AutomationScript script{AutomationPurpose::browserTabURL, *browserTabURLScript(bundleID), bundleID};
    std::shared_ptr<Cache> cache = cache_;
    GlobalQueues::utility().async([cache, script, key] {
        // The program may be shutting down by the time this runs.
        Platform* platform = ServiceRegistry::instance().get<Platform>();
        const AutomationResult result =
            platform ? platform->automation().run(script, kScriptTimeout) : AutomationResult{};
        std::lock_guard lock(cache->mutex);
        cache->refreshing.remove(key);
        if (result.succeeded() && result.output) cache->entries.insert(key, {*result.output, Clock::shared().uptime()});
    });
}

std::optional<QImage> ScreenCaptureManager::scaledImage(const QImage& image, int maxDimension) {
    if (image.isNull() || maxDimension <= 0) return std::nullopt;
    const int longer = std::max(image.width(), image.height());
    if (longer <= maxDimension) return image;
    const double factor = double(maxDimension) / double(longer);
    const int width = std::max(1, int(std::floor(image.width() * factor)));
    const int height = std::max(1, int(std::floor(image.height() * factor)));
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return std::nullopt;
    return scaled;
}

std::optional<QByteArray> ScreenCaptureManager::jpegData(const QImage& image, double quality) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    const int q = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    if (!image.save(&buffer, "JPEG", q) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

// ---- Screenshots taken while recording ----

namespace {

std::optional<QString> writePicture(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    const QString folder = AppPaths::shared().temporary();
    const QString path = QDir(folder).filePath(QStringLiteral("screenshot-%1.png").arg(uuidUpper(QUuid::createUuid())));
    if (!image.save(path, "PNG")) return std::nullopt;
    return path;
}

} // namespace

int ScreenCaptureManager::activeROISelectionCount() const {
    std::lock_guard lock(roiSelectionStateLock_);
    return activeROISelectionCount_;
}

void ScreenCaptureManager::setSelectionCountObserver(std::function<void(int)> observer) {
    std::lock_guard lock(roiSelectionStateLock_);
    selectionCountObserver_ = std::move(observer);
}

void ScreenCaptureManager::changeSelectionCount(int delta) {
    std::function<void(int)> observer;
    int count = 0;
    {
        std::lock_guard lock(roiSelectionStateLock_);
        activeROISelectionCount_ = std::max(0, activeROISelectionCount_ + delta);
        count = activeROISelectionCount_;
        observer = selectionCountObserver_;
    }
    if (observer) observer(count);
}

void ScreenCaptureManager::captureFrontmostWindow(PathCompletion completion) {
    GlobalQueues::userInitiated().async([completion = std::move(completion)] {
        Platform& platform = Platform::shared();
        std::optional<QString> path;
        if (const auto front =
                platform.windowServer().frontmostWindowInfo(platform.workspace(), platform.accessibility()))
            if (const auto image = platform.windowServer().windowImage(front->window.number))
                path = writePicture(*image);
        if (completion) completion(path);
    });
}

std::shared_ptr<ROIScreenshotCaptureRequest> ScreenCaptureManager::captureInteractiveRegion(double delaySeconds,
                                                                                            PathCompletion completion) {
    // The tool's end action is known only once it started, and the request may be cancelled
    // before that; the choice leaves the count exactly once, however it ends.
    struct Shared {
        std::mutex lock;
        std::function<void()> endTool;
        bool cancelled = false;
        std::atomic<bool> counted{true};
    };
    auto shared = std::make_shared<Shared>();
    auto leave = [this, shared] {
        if (shared->counted.exchange(false)) changeSelectionCount(-1);
    };
    auto request = std::make_shared<ROIScreenshotCaptureRequest>([shared, leave] {
        std::function<void()> end;
        {
            std::lock_guard lock(shared->lock);
            shared->cancelled = true;
            end = std::move(shared->endTool);
        }
        if (end) end();
        leave();
    });
    changeSelectionCount(+1);
    std::weak_ptr<ROIScreenshotCaptureRequest> weakRequest = request;
    auto start = [shared, leave, weakRequest, completion = std::move(completion)] {
        {
            std::lock_guard lock(shared->lock);
            if (shared->cancelled) return;
        }
        auto end = Platform::shared().windowServer().captureInteractiveRegion(
            [leave, weakRequest, completion](std::optional<RegionCapture> capture) {
                leave();
                auto request = weakRequest.lock();
                // A cancelled request drops its completion.
                if (request && !request->finish()) return;
                if (completion) completion(capture ? writePicture(capture->image) : std::nullopt);
            });
        bool endNow = false;
        {
            std::lock_guard lock(shared->lock);
            endNow = shared->cancelled;
            if (!endNow) shared->endTool = end;
        }
        if (endNow) end();
    };
    if (delaySeconds > 0)
        Clock::shared().after(Clock::fromSeconds(delaySeconds), nullptr, std::move(start));
    else
        start();
    return request;
}

} // namespace ostrel
