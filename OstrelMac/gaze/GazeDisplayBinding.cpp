#include "gaze/GazeDisplayBinding.h"

#include "foundation/Loc.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/Json.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace ostrel {

namespace {

std::optional<Screen> mainOrFirst(const QList<Screen>& screens) {
    if (screens.isEmpty()) return std::nullopt;
    if (std::optional<Screen> main = Platform::shared().windowServer().mainScreen()) return main;
    return screens.first();
}

} // namespace

std::optional<Screen> defaultGazeScreen() { return mainOrFirst(Platform::shared().windowServer().screens()); }

std::optional<Screen> resolveGazeDisplayScreen(const QString& binding) {
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    if (binding.startsWith(QLatin1String("display:"))) {
        const std::optional<quint64> n = json::parseUInt64(QStringView(binding).mid(8));
        if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
        for (const Screen& s : screens)
            if (s.number == quint32(*n)) return s;
        return std::nullopt;
    }
    if (binding == QLatin1String("builtIn")) return std::nullopt;
    if (binding == QLatin1String("main")) return mainOrFirst(screens);
    // No screen counts as built in, so the first one is external.
    if (binding == QLatin1String("external")) return screens.isEmpty() ? std::nullopt : std::optional(screens.first());
    return defaultGazeScreen();
}

CGRect gazeDisplayFrame() {
    const QString binding =
        UserDefaults::standard().stringForKey(QStringLiteral("gaze.display.binding")).value_or(QStringLiteral("auto"));
    if (std::optional<Screen> s = resolveGazeDisplayScreen(binding)) return s->frame;
    if (std::optional<Screen> s = defaultGazeScreen()) return s->frame;
    return CGRect(0, 0, 1440, 900);
}

std::optional<quint32> gazeDisplayNumber(const Screen& screen) { return screen.number; }

QList<GazeDisplayOption> gazeDisplayOptions() {
    QList<GazeDisplayOption> options{
        {QStringLiteral("auto"), Loc::shared().t(QStringLiteral("settings.eyeTrackingDisplayAuto"))}};
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    for (const Screen& s : screens) {
        const std::optional<quint32> number = gazeDisplayNumber(s);
        if (!number) continue;
        const auto sameName =
            std::count_if(screens.begin(), screens.end(), [&](const Screen& o) { return o.name == s.name; });
        QString label = s.name;
        if (sameName > 1) label += QStringLiteral(" \u00B7 ID ") + QString::number(*number);
        options.append({QStringLiteral("display:") + QString::number(*number), label});
    }
    return options;
}

CGRect gazeTargetScreenFrame(const std::optional<CGRect>& preferred) {
    const QString binding =
        UserDefaults::standard().stringForKey(QStringLiteral("gaze.display.binding")).value_or(QStringLiteral("auto"));
    if (binding == QLatin1String("auto") && preferred) return *preferred;
    if (std::optional<Screen> s = resolveGazeDisplayScreen(binding)) return s->frame;
    if (std::optional<Screen> s = defaultGazeScreen()) return s->frame;
    return preferred.value_or(CGRect(0, 0, 1440, 900));
}

CGPoint gazeScreenPoint(CGPoint screenNorm, const std::optional<CGRect>& displayFrame) {
    const CGRect frame = (displayFrame ? *displayFrame : gazeDisplayFrame()).standardized();
    return {frame.origin.x + std::clamp(screenNorm.x, 0.0, 1.0) * std::max(frame.size.width - 1, 0.0),
            frame.origin.y + std::clamp(screenNorm.y, 0.0, 1.0) * std::max(frame.size.height - 1, 0.0)};
}

CGRect screenFrameContaining(const CGRect& rect) {
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    const CGPoint centre{rect.midX(), rect.midY()};
    for (const Screen& s : screens)
        if (s.frame.contains(centre) || s.visibleFrame.contains(centre)) return s.frame;
    if (std::optional<Screen> s = mainOrFirst(screens)) return s->frame;
    return CGRect(0, 0, 1, 1);
}

QString attentionWindowKey(const QString& bundleIdentifier, quint32 windowNumber, const QString& title,
                           const std::optional<QString>& browserURL) {
    return QStringList{bundleIdentifier.isEmpty() ? QStringLiteral("unknown.bundle") : bundleIdentifier,
                       QString::number(windowNumber), title.isEmpty() ? QStringLiteral("untitled") : title,
                       browserURL ? trimmedWhitespaceAndNewlines(*browserURL) : QStringLiteral("no-url")}
        .join(QLatin1Char('|'));
}

std::optional<QString> frontmostDocumentURL() {
    const Platform& platform = Platform::shared();
    const std::optional<RunningApplication> front = platform.workspace().frontmostApplication();
    if (!front) return std::nullopt;
    Accessibility& ax = platform.accessibility();
    const auto window = ax.copyAttributeValue(ax.applicationElement(front->processIdentifier), AXNames::focusedWindow);
    if (!window.ok() || !window.value.element()) return std::nullopt;
    const auto document = ax.copyAttributeValue(*window.value.element(), AXNames::document);
    if (!document.ok()) return std::nullopt;
    const std::optional<QString> text = document.value.string();
    if (!text || text->isEmpty()) return std::nullopt;
    if (text->startsWith(QLatin1String("file://"))) return text;
    return QString::fromUtf8(QUrl::fromLocalFile(QFileInfo(*text).absoluteFilePath()).toEncoded());
}

} // namespace ostrel
