#include "dictation/DictalineFrameBuffer.h"

#include "capture/ScreenCaptureManager.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "platform/Accessibility.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

namespace {

// The document of the frontmost application's focused window.
std::optional<QString> frontmostDocumentURL() {
    const Platform& platform = Platform::shared();
    const auto front = platform.workspace().frontmostApplication();
    if (!front) return std::nullopt;
    Accessibility& ax = platform.accessibility();
    const auto window = ax.copyAttributeValue(ax.applicationElement(front->processIdentifier), AXNames::focusedWindow);
    if (!window.ok() || !window.value.element()) return std::nullopt;
    const auto document = ax.copyAttributeValue(*window.value.element(), AXNames::document);
    if (!document.ok()) return std::nullopt;
    const auto text = document.value.string();
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

struct Screenshot {
    QString base64; // the frame's JPEG
    QImage image;   // what it was made from
};

std::optional<Screenshot> screenshotOf(const ScreenCaptureManager::WindowInfo& window) {
    const Platform& platform = Platform::shared();
    if (!platform.devices().screenRecordingAllowed()) return std::nullopt;
    const auto image = platform.windowServer().windowImage(window.windowID, window.bounds);
    if (!image || image->isNull()) return std::nullopt;
    const auto scaled = ScreenCaptureManager::scaledImage(*image, DictalineFrameBuffer::maxScreenshotDimension);
    if (!scaled) return std::nullopt;
    const auto jpeg = ScreenCaptureManager::jpegData(*scaled, DictalineFrameBuffer::screenshotQuality);
    if (!jpeg) return std::nullopt;
    return Screenshot{QString::fromLatin1(jpeg->toBase64()), *image};
}

} // namespace

DictalineFrameBuffer::DictalineFrameBuffer() : turnStart_(Clock::shared().now()) {}

DictalineFrameBuffer& DictalineFrameBuffer::shared() {
    return ServiceRegistry::instance().resolve<DictalineFrameBuffer>();
}

QString DictalineFrameBuffer::windowKey(const std::optional<QString>& appName, const std::optional<QString>& title,
                                        quint32 windowNumber) {
    return appName.value_or(QStringLiteral("Unknown")) + QStringLiteral(" \u2014 ") + title.value_or(QString()) +
           QStringLiteral(" #") + QString::number(windowNumber);
}

bool DictalineFrameBuffer::isExcluded(const std::optional<QString>& appName, const std::optional<QString>& bundleID) {
    const QString own = Bundle::main().bundleIdentifier();
    const std::optional<QString> ownID = own.isEmpty() ? std::nullopt : std::optional<QString>(own);
    if (bundleID == ownID) return true;
    static const QSet<QString> systemApplications = {
        QStringLiteral("UserNotificationCenter"),
        QStringLiteral("NotificationCenter"),
        QStringLiteral("Control Center"),
        QStringLiteral("SystemUIServer"),
        QStringLiteral("Dock"),
        QStringLiteral("Spotlight"),
        QStringLiteral("WindowManager"),
        QStringLiteral("loginwindow"),
        QStringLiteral("Wallpaper"),
        QStringLiteral("AXVisualSupportAgent"),
    };
    if (appName && systemApplications.contains(*appName)) return true;
    if (bundleID && bundleID->toLower().startsWith(QLatin1String("com.ostrel."))) return true;
    if (appName) {
        const QString lower = appName->toLower();
        if (lower == u"ostrel" || lower == u"ostrelmac" || lower == u"ostrel mac") return true;
    }
    return false;
}

void DictalineFrameBuffer::startTurn() {
    assertMainThread();
    active_ = true;
    turnStart_ = Clock::shared().now();
    frames_.clear();
    seenWindowIDs_.clear();
    images_.clear();
    captureFrame(DictalineFrame::Reason::start);
}

void DictalineFrameBuffer::captureFrame(DictalineFrame::Reason reason) {
    ScreenCaptureManager& screen = ScreenCaptureManager::shared();
    const auto window = screen.frontmostWindowInfo();
    if (!window) return;
    if (isExcluded(window->processName, window->bundleID)) return;
    if (seenWindowIDs_.contains(window->windowID)) return;

    DictalineFrame frame;
    frame.id = newUuidUpper();
    frame.capturedAtOffsetSec = double(turnStart_.msecsTo(Clock::shared().now())) / 1000.0;
    frame.reason = reason;
    frame.appName = window->processName;
    frame.bundleID = window->bundleID;
    frame.windowTitle = window->title;
    frame.windowID = window->windowID;
    frame.windowKey = windowKey(window->processName, window->title, window->windowID);
    if (auto shot = screenshotOf(*window)) {
        frame.screenshotBase64 = std::move(shot->base64);
        if (mayBeScene(reason)) images_.insert(frame.id, std::move(shot->image));
    }
    frame.url = screen.browserURL(window->bundleID, window->ownerPID, window->windowID);
    frame.documentURL = frontmostDocumentURL();
    const SelectionCaptureCoordinator& selection = SelectionCaptureCoordinator::shared();
    if (selection.isTracking())
        if (const auto snapshot = selection.latestSnapshot(frame.windowKey)) frame.selectedText = snapshot->text;
    frames_.append(std::move(frame));
    seenWindowIDs_.insert(window->windowID);
}

void DictalineFrameBuffer::append(DictalineFrame frame, QImage screenshot) {
    assertMainThread();
    if (!active_) return;
    seenWindowIDs_.insert(frame.windowID);
    if (!screenshot.isNull() && mayBeScene(frame.reason)) images_.insert(frame.id, screenshot);
    frames_.append(std::move(frame));
}

bool DictalineFrameBuffer::mayBeScene(DictalineFrame::Reason reason) const {
    if (reason == DictalineFrame::Reason::start) return true;
    return std::none_of(frames_.cbegin(), frames_.cend(), [](const DictalineFrame& f) {
        return f.reason == DictalineFrame::Reason::start || (f.screenshotBase64 && !f.screenshotBase64->isEmpty());
    });
}

QList<DictalineFrame> DictalineFrameBuffer::takeFrames() {
    assertMainThread();
    active_ = false;
    seenWindowIDs_.clear();
    images_.clear();
    return std::exchange(frames_, {});
}

void DictalineFrameBuffer::reset() {
    assertMainThread();
    frames_.clear();
    seenWindowIDs_.clear();
    images_.clear();
    active_ = false;
}

} // namespace ostrel
