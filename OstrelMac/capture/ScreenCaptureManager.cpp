#include "capture/ScreenCaptureManager.h"

#include "capture/BrowserURLCache.h"
#include "capture/RecentImageEncodings.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/Accessibility.h"
#include "platform/Automation.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/AppPaths.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {
constexpr float kMessagingTimeout = 0.25f;
const QString kDiagnosticsCategory = QStringLiteral("window_identity_ax");
const QString kDiagnosticsSource = QStringLiteral("ScreenCaptureManager");

bool screenRecordingGranted() { return Platform::shared().devices().screenRecordingAllowed(); }

// On-screen windows without desktop elements, front to back; none when the list is unreadable
// or empty.
std::optional<QList<WindowInfo>> onScreenWindows() {
    auto list = Platform::shared().windowServer().windowList(WindowListOption::onScreenOnly |
                                                             WindowListOption::excludeDesktopElements);
    if (!list || list->isEmpty()) return std::nullopt;
    return list;
}

bool hasWindowNumberAndBounds(const WindowInfo& w) { return w.number != 0 && !w.bounds.isNull(); }

// The window's picture over its bounds at full resolution.
std::optional<QImage> windowImage(quint32 number, const CGRect& bounds) {
    auto image = Platform::shared().windowServer().windowImage(number, bounds);
    if (!image || image->isNull()) return std::nullopt;
    return image;
}

} // namespace

ScreenCaptureManager::ScreenCaptureManager() = default;
ScreenCaptureManager::~ScreenCaptureManager() = default;

ScreenCaptureManager& ScreenCaptureManager::shared() {
    return ServiceRegistry::instance().resolve<ScreenCaptureManager>();
}

// ---- Windows ----

std::optional<quint32> ScreenCaptureManager::axFocusedWindowID(qint32 pid) const {
    Platform& platform = Platform::shared();
    Accessibility& ax = platform.accessibility();
    QString bundleID = QStringLiteral("nil");
    for (const RunningApplication& app : platform.workspace().runningApplications())
        if (app.processIdentifier == pid && !app.bundleIdentifier.isEmpty()) bundleID = app.bundleIdentifier;

    const AXElement element = ax.applicationElement(pid);
    ax.setMessagingTimeout(element, kMessagingTimeout);
    QString op = UIFreezeDiagnostics::beginOperation(kDiagnosticsCategory, QStringLiteral("focused_window"),
                                                     kDiagnosticsSource, bundleID, pid);
    const auto focused = ax.copyAttributeValue(element, AXNames::focusedWindow);
    UIFreezeDiagnostics::endOperation(op, focused.ok() ? QStringLiteral("success") : QStringLiteral("error"),
                                      {{QStringLiteral("ax_error"), axErrorCode(focused.error)}});
    if (!focused.ok()) return std::nullopt;
    const auto window = focused.value.element();
    if (!window || window->isNull()) return std::nullopt;

    op = UIFreezeDiagnostics::beginOperation(kDiagnosticsCategory, QStringLiteral("ax_window_id"), kDiagnosticsSource,
                                             bundleID, pid);
    const auto number = ax.windowNumber(*window);
    UIFreezeDiagnostics::endOperation(op, number.ok() ? QStringLiteral("success") : QStringLiteral("error"),
                                      {{QStringLiteral("ax_error"), axErrorCode(number.error)},
                                       {QStringLiteral("window_id"), qint64(number.ok() ? number.value : 0)}});
    if (!number.ok()) return std::nullopt;
    return number.value;
}

std::optional<ScreenCaptureManager::WindowInfo> ScreenCaptureManager::frontmostWindowInfo() const {
    const auto app = Platform::shared().workspace().frontmostApplication();
    if (!app) return std::nullopt;
    const auto pid = static_cast<qint32>(app->processIdentifier);
    // Asked before the list is read, so the list is the newer of the two.
    const std::optional<quint32> focused = axFocusedWindowID(pid);
    const auto list = onScreenWindows();
    if (!list) return std::nullopt;

    const ::ostrel::WindowInfo* kept = nullptr;
    double keptArea = 0;
    for (const auto& w : *list) {
        if (w.ownerProcessIdentifier != pid || w.layer != 0 || !hasWindowNumberAndBounds(w)) continue;
        if (focused && w.number == *focused) {
            kept = &w;
            break;
        }
        const double area = w.bounds.width() * w.bounds.height();
        if (area > keptArea) {
            keptArea = area;
            kept = &w;
        }
    }
    if (!kept) return std::nullopt;
    WindowInfo info;
    info.title = kept->title;
    if (!app->localizedName.isEmpty()) info.processName = app->localizedName;
    if (!app->bundleIdentifier.isEmpty()) info.bundleID = app->bundleIdentifier;
    info.ownerPID = pid;
    info.windowID = kept->number;
    info.bounds = kept->bounds;
    return info;
}

std::optional<ScreenCaptureManager::WindowInfo> ScreenCaptureManager::windowInfo(CGPoint point,
                                                                                 bool excludingOwnApp) const {
    const auto list = onScreenWindows();
    if (!list) return std::nullopt;
    const QList<RunningApplication> running = Platform::shared().workspace().runningApplications();
    const QString ownBundleID = Bundle::main().bundleIdentifier().toLower();
    for (const auto& w : *list) {
        if (w.ownerProcessIdentifier == 0 || w.layer != 0 || !hasWindowNumberAndBounds(w)) continue;
        if (w.bounds.width() < minimumHitWindowSide || w.bounds.height() < minimumHitWindowSide) continue;
        if (!w.bounds.contains(point)) continue;
        WindowInfo info;
        info.ownerPID = static_cast<qint32>(w.ownerProcessIdentifier);
        info.windowID = w.number;
        info.bounds = w.bounds;
        info.title = w.title;
        for (const RunningApplication& app : running) {
            if (app.processIdentifier != w.ownerProcessIdentifier) continue;
            if (!app.localizedName.isEmpty()) info.processName = app.localizedName;
            if (!app.bundleIdentifier.isEmpty()) info.bundleID = app.bundleIdentifier;
            break;
        }
        if (!info.processName && !w.ownerName.isEmpty()) info.processName = w.ownerName;
        if (excludingOwnApp) {
            const QString name = info.processName.value_or(QString()).toLower();
            const QString bundle = info.bundleID.value_or(QString()).toLower();
            const bool own = name.contains(u"ostrel") || bundle.contains(u"ostrel") ||
                             (!ownBundleID.isEmpty() && bundle == ownBundleID);
            if (own) continue;
        }
        return info;
    }
    return std::nullopt;
}

// ---- Images ----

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
    const double clamped = std::isnan(quality) ? 0.0 : std::clamp(quality, 0.0, 1.0);
    const int q = int(std::lround(clamped * 100));
    if (!image.save(&buffer, "JPEG", q) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

std::optional<QString> ScreenCaptureManager::captureWindowBase64(int maxDimension, double quality) const {
    if (!screenRecordingGranted() || maxDimension < 1) return std::nullopt;
    const auto window = frontmostWindowInfo();
    if (!window) return std::nullopt;
    const std::optional<QImage> image = captureWindowImage(*window);
    if (!image) return std::nullopt;
    return RecentImageEncodings::shared().jpegBase64(*image, maxDimension, quality);
}

std::optional<QImage> ScreenCaptureManager::captureWindowImage(const WindowInfo& window) const {
    // The permission may have been withdrawn since the window was looked up.
    if (!screenRecordingGranted()) return std::nullopt;
    return windowImage(window.windowID, window.bounds);
}

std::function<std::optional<QImage>()> ScreenCaptureManager::captureRect(quint32 windowID, const CGRect& bounds) const {
    const bool granted = screenRecordingGranted();
    return [granted, windowID, bounds]() -> std::optional<QImage> {
        if (!granted) return std::nullopt;
        return windowImage(windowID, bounds);
    };
}

// ---- Browser addresses ----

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

// ---- Screenshots taken while recording ----

std::optional<QString> ScreenCaptureManager::writeTemporaryPNG(const QImage& image, const QString& prefix) {
    if (image.isNull()) return std::nullopt;
    // Off the GUI thread: made again when a cleaner of the runtime folder took it.
    const QDir folder(AppPaths::shared().makeTemporary());
    const QString stem = prefix + QLatin1Char('_') + QString::number(Clock::shared().now().toMSecsSinceEpoch());
    // Created exclusively: a path already handed out is never written over.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString name = attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists()) continue;
            return std::nullopt;
        }
        const bool written = image.save(&file, "PNG") && file.flush();
        file.close();
        if (!written) {
            QFile::remove(path);
            return std::nullopt;
        }
        return path;
    }
    return std::nullopt;
}

void ScreenCaptureManager::SelectionCount::change(int delta) {
    std::function<void(int)> notify;
    int count = 0;
    {
        std::lock_guard lock(roiSelectionStateLock);
        activeROISelectionCount = std::max(0, activeROISelectionCount + delta);
        count = activeROISelectionCount;
        notify = observer;
    }
    if (notify) notify(count);
}

int ScreenCaptureManager::activeROISelectionCount() const {
    std::lock_guard lock(selectionCount_->roiSelectionStateLock);
    return selectionCount_->activeROISelectionCount;
}

void ScreenCaptureManager::setSelectionCountObserver(std::function<void(int)> observer) {
    std::lock_guard lock(selectionCount_->roiSelectionStateLock);
    selectionCount_->observer = std::move(observer);
}

std::optional<ScreenCaptureManager::WindowShot> ScreenCaptureManager::captureFrontmostWindowShot() const {
    if (!screenRecordingGranted()) return std::nullopt;
    const auto window = frontmostWindowInfo();
    if (!window) return std::nullopt;
    const auto image = windowImage(window->windowID, window->bounds);
    if (!image) return std::nullopt;
    const auto path = writeTemporaryPNG(*image, QStringLiteral("ostrel_window"));
    if (!path) return std::nullopt;
    return WindowShot{*path, image->size(), window->bounds};
}

void ScreenCaptureManager::captureFrontmostWindow(PathCompletion completion) {
    GlobalQueues::userInitiated().async([this, completion = std::move(completion)] {
        const auto shot = captureFrontmostWindowShot();
        if (completion) completion(shot ? std::optional<QString>(shot->path) : std::nullopt);
    });
}

std::shared_ptr<ROIScreenshotCaptureRequest> ScreenCaptureManager::captureInteractiveRegion(double delaySeconds,
                                                                                            PathCompletion completion) {
    selectionCount_->change(+1);
    std::weak_ptr<SelectionCount> count = selectionCount_;
    auto request = std::make_shared<ROIScreenshotCaptureRequest>(std::move(completion), [count] {
        if (auto alive = count.lock()) alive->change(-1);
    });
    QString tool = UserDefaults::standard().stringForKey(regionToolDefaultsKey).value_or(QString()).trimmed();
    if (tool.isEmpty()) tool = defaultRegionTool;
    request->run(QProcess::splitCommand(tool), delaySeconds);
    return request;
}

} // namespace ostrel
