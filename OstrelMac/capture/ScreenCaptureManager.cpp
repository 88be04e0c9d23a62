#include "capture/ScreenCaptureManager.h"

#include "platform/Automation.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Task.h"

#include <QBuffer>

#include <algorithm>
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
    if (!bundleID || !browserTabURLScript(*bundleID)) return std::nullopt;
    const Key key{ownerPID, windowID};
    const Clock::Duration now = Clock::shared().uptime();
    std::optional<QString> result;
    bool stale = true;
    {
        std::lock_guard lock(cache_->mutex);
        const auto it = cache_->entries.constFind(key);
        if (it != cache_->entries.constEnd()) {
            const auto age = now - it->fetchedAt;
            if (age <= kFresh) result = it->url;
            stale = age > kRefreshAfter;
        }
    }
    if (stale) refresh(*bundleID, key);
    return result;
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

} // namespace ostrel
