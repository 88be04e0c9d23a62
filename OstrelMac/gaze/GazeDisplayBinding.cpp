#include "gaze/GazeDisplayBinding.h"

#include "platform/Platform.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/Json.h"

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

} // namespace ostrel
