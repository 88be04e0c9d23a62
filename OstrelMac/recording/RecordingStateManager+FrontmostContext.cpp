// The application and window the user works in: a one-line description of the focused window,
// the window's number and title by accessibility, the applications never taken as a source or
// target, and short display names and icons of target applications.

#include "recording/RecordingStateManager.h"

#include "capture/ScreenCaptureManager.h"
#include "foundation/Sha256.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/Accessibility.h"
#include "platform/AppIdentity.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/Text.h"

#include <QHash>
#include <QIcon>
#include <QSet>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr float kMessagingTimeout = 0.25f;
const QString kCategory = u"transcript_window_ax"_s;
const QString kSource = u"RecordingStateManager"_s;
const QString kSeparator = u" \u2014 "_s;

QString outcome(const AXResult<AXValue>& result) { return result.ok() ? u"success"_s : u"error"_s; }

QString bundleIDOf(const Workspace& workspace, qint32 pid) {
    for (const RunningApplication& app : workspace.runningApplications())
        if (app.processIdentifier == pid && !app.bundleIdentifier.isEmpty()) return app.bundleIdentifier;
    return u"nil"_s;
}

// The application's focused window element, read with its diagnostic operation.
std::optional<AXElement> focusedWindow(Accessibility& ax, qint32 pid, const QString& bundleID,
                                       const QString& operationName) {
    const AXElement app = ax.applicationElement(pid);
    ax.setMessagingTimeout(app, kMessagingTimeout);
    const QString op = UIFreezeDiagnostics::beginOperation(kCategory, operationName, kSource, bundleID, pid);
    const auto window = ax.copyAttributeValue(app, AXNames::focusedWindow);
    UIFreezeDiagnostics::endOperation(op, outcome(window), {{u"ax_error"_s, axErrorCode(window.error)}});
    if (!window.ok()) return std::nullopt;
    auto element = window.value.element();
    if (!element || element->isNull()) return std::nullopt;
    return element;
}

} // namespace

std::optional<quint32> RecordingStateManager::focusedWindowID(qint32 pid) const {
    Accessibility& ax = Platform::shared().accessibility();
    const QString bundleID = bundleIDOf(*deps_.workspace, pid);
    const auto window = focusedWindow(ax, pid, bundleID, u"focused_window"_s);
    if (!window) return std::nullopt;
    ax.setMessagingTimeout(*window, kMessagingTimeout);
    const QString op = UIFreezeDiagnostics::beginOperation(kCategory, u"ax_window_id"_s, kSource, bundleID, pid);
    const auto number = ax.windowNumber(*window);
    UIFreezeDiagnostics::endOperation(
        op, number.ok() ? u"success"_s : u"error"_s,
        {{u"ax_error"_s, axErrorCode(number.error)}, {u"window_id"_s, qint64(number.ok() ? number.value : 0)}});
    if (!number.ok()) return std::nullopt;
    return number.value;
}

std::optional<QString> RecordingStateManager::focusedWindowTitle(qint32 pid) const {
    Accessibility& ax = Platform::shared().accessibility();
    const QString bundleID = bundleIDOf(*deps_.workspace, pid);
    const auto window = focusedWindow(ax, pid, bundleID, u"focused_window_for_title"_s);
    if (!window) return std::nullopt;
    ax.setMessagingTimeout(*window, kMessagingTimeout);
    const QString op =
        UIFreezeDiagnostics::beginOperation(kCategory, u"focused_window_title"_s, kSource, bundleID, pid);
    const auto title = ax.copyAttributeValue(*window, AXNames::title);
    const std::optional<QString> text = title.ok() ? title.value.string() : std::nullopt;
    // The title itself never reaches the log.
    UIFreezeDiagnostics::endOperation(
        op, outcome(title),
        {{u"ax_error"_s, axErrorCode(title.error)}, {u"title_hash"_s, text ? sha256Hex(*text) : u"nil"_s}});
    if (!text || trimmedWhitespaceAndNewlines(*text).isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> RecordingStateManager::frontmostWindowDescription() const {
    const auto front = deps_.workspace->frontmostApplication();
    if (!front) return std::nullopt;
    const QString name = front->localizedName.isEmpty() ? u"Unknown"_s : front->localizedName;
    const auto pid = static_cast<qint32>(front->processIdentifier);
    if (const auto number = focusedWindowID(pid)) {
        const QString title = focusedWindowTitle(pid).value_or(u"Unknown"_s);
        return name + kSeparator + title + u" #"_s + QString::number(*number);
    }
    const auto window = ScreenCaptureManager::shared().frontmostWindowInfo();
    if (!window) return name + kSeparator + u"Unknown"_s;
    QString title = trimmedWhitespaceAndNewlines(window->title);
    if (title.isEmpty()) title = u"Unknown"_s;
    return name + kSeparator + title + u" #"_s + QString::number(window->windowID);
}

bool RecordingStateManager::isExcludedCaptureApp(const RunningApplication& application) const {
    const QString own = Bundle::main().bundleIdentifier();
    if (AppIdentity::bundleIdentifier(application.bundleIdentifier) == own) return true;
    static const QSet<QString> systemSurfaces = {u"UserNotificationCenter"_s,
                                                 u"NotificationCenter"_s,
                                                 u"Control Center"_s,
                                                 u"SystemUIServer"_s,
                                                 u"Dock"_s,
                                                 u"Spotlight"_s,
                                                 u"WindowManager"_s,
                                                 u"loginwindow"_s,
                                                 u"Wallpaper"_s,
                                                 u"AXVisualSupportAgent"_s};
    return systemSurfaces.contains(application.localizedName);
}

bool RecordingStateManager::isEligibleFrontmostApp(const std::optional<QString>& bundleID,
                                                   const std::optional<QString>& localizedName) {
    static const QSet<QString> overlayBundles = {u"com.apple.dock"_s, u"com.apple.spotlight"_s,
                                                 u"com.apple.windowmanager"_s};
    static const QSet<QString> overlayNames = {u"dock"_s, u"launchpad"_s, u"spotlight"_s, u"windowmanager"_s};
    if (bundleID) {
        const QString id = AppIdentity::bundleIdentifier(trimmedWhitespaceAndNewlines(*bundleID)).toLower();
        if (overlayBundles.contains(id)) return false;
    }
    if (localizedName && overlayNames.contains(trimmedWhitespaceAndNewlines(*localizedName).toLower())) return false;
    return true;
}

std::optional<QString> RecordingStateManager::shortAppName(const std::optional<QString>& bundleID,
                                                           const std::optional<QString>& localizedName) {
    static const QHash<QString, QString> byBundle = {
        {u"com.tencent.xinWeChat"_s, u"WeChat"_s},
        {u"com.openai.chat"_s, u"ChatGPT"_s},
        {u"com.anthropic.claudefordesktop"_s, u"Claude"_s},
        {u"com.google.Chrome"_s, u"Chrome"_s},
        {u"com.apple.Safari"_s, u"Safari"_s},
        {u"com.microsoft.VSCode"_s, u"VS Code"_s},
        {u"com.apple.dt.Xcode"_s, u"Xcode"_s},
        {u"com.apple.Terminal"_s, u"Terminal"_s},
        {u"com.googlecode.iterm2"_s, u"iTerm2"_s},
        {u"com.microsoft.Word"_s, u"Word"_s},
        {u"com.microsoft.Excel"_s, u"Excel"_s},
        {u"com.apple.Preview"_s, u"Preview"_s},
        {u"com.apple.TextEdit"_s, u"TextEdit"_s},
        {u"com.apple.MobileSMS"_s, u"Messages"_s},
        {u"com.apple.iChat"_s, u"Messages"_s},
    };
    static const QHash<QString, QString> byName = {
        {u"ChatGPT Desktop"_s, u"ChatGPT"_s},    {u"Claude for Desktop"_s, u"Claude"_s},
        {u"Visual Studio Code"_s, u"VS Code"_s}, {u"Microsoft Word"_s, u"Word"_s},
        {u"Microsoft Excel"_s, u"Excel"_s},
    };
    if (bundleID) {
        // A desktop-file id or window class names the same program as its bundle identifier.
        const auto it = byBundle.constFind(AppIdentity::bundleIdentifier(*bundleID));
        if (it != byBundle.constEnd()) return *it;
    }
    const QString name = trimmedWhitespaceAndNewlines(localizedName);
    if (name.isEmpty()) return std::nullopt;
    if (const auto it = byName.constFind(name); it != byName.constEnd()) return *it;
    QString shortened = name;
    for (const QString& suffix : {u" for Desktop"_s, u" Desktop"_s, u" Browser"_s}) shortened.remove(suffix);
    if (graphemeCount(shortened) < 13) return shortened;
    return std::nullopt;
}

std::optional<QPixmap> RecordingStateManager::appIcon(const std::optional<QString>& bundleID) const {
    if (!bundleID || bundleID->isEmpty()) return std::nullopt;
    const std::optional<ApplicationLook> look = deps_.workspace->applicationLook(*bundleID);
    if (!look || !look->installed) return std::nullopt;
    const QIcon icon = deps_.workspace->applicationIcon(*bundleID);
    if (icon.isNull()) return std::nullopt;
    QPixmap pixmap = icon.pixmap(QSize(18, 18));
    if (pixmap.isNull()) return std::nullopt;
    return pixmap;
}

bool RecordingStateManager::isMeaningfulText(const QString& text) {
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) return false;
    if (graphemeCount(trimmed) > 1) return true;
    for (const char32_t scalar : trimmed.toUcs4()) {
        switch (QChar::category(scalar)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other:
            break;
        default:
            return true;
        }
    }
    return false;
}

} // namespace ostrel
