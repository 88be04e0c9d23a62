#include "capture/SelectionStrategyRegistry.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

namespace {

using Doc = AppProfile::DocumentBehavior;

AppProfile row(const QString& name, QStringList patterns, AppProfile::PrimaryStrategy primary, bool polling,
               double interval, bool clipboard, Doc doc) {
    return AppProfile{name, std::move(patterns), std::move(primary), polling, interval, clipboard, doc, false};
}

} // namespace

const QList<AppProfile>& AppProfile::builtInProfiles() {
    static const QList<AppProfile> profiles = [] {
        const QString safari = QStringLiteral(
            "tell application \"Safari\" to do JavaScript \"window.getSelection().toString()\" in document 1");
        const QString word =
            QStringLiteral("tell application id \"com.microsoft.Word\" to get content of text object of selection");
        const QString excel = QStringLiteral("tell application id \"com.microsoft.Excel\" to get value of selection");
        const QString powerPoint = QStringLiteral("tell application \"Microsoft PowerPoint\" to tell active window to "
                                                  "get content of text range of selection of it");
        return QList<AppProfile>{
            row(QStringLiteral("Chrome"), {QStringLiteral("com.google.chrome")},
                BrowserJS{QStringLiteral("Google Chrome")}, true, 0.5, true, Doc::url),
            row(QStringLiteral("Edge"), {QStringLiteral("com.microsoft.edgemac")},
                BrowserJS{QStringLiteral("Microsoft Edge")}, true, 0.5, true, Doc::url),
            row(QStringLiteral("Brave"), {QStringLiteral("com.brave.browser")},
                BrowserJS{QStringLiteral("Brave Browser")}, true, 0.5, true, Doc::url),
            row(QStringLiteral("Arc"), {QStringLiteral("company.thebrowser.browser")}, BrowserJS{QStringLiteral("Arc")},
                true, 0.5, true, Doc::url),
            row(QStringLiteral("Safari"), {QStringLiteral("com.apple.safari")}, AppScript{safari}, true, 0.5, true,
                Doc::url),
            row(QStringLiteral("Firefox"), {QStringLiteral("org.mozilla.firefox")}, AX{}, true, 0.5, true, Doc::url),
            row(QStringLiteral("Word"), {QStringLiteral("com.microsoft.word")}, AppScript{word}, true, 0.5, true,
                Doc::file),
            row(QStringLiteral("Excel"), {QStringLiteral("com.microsoft.excel")}, AppScript{excel}, true, 0.5, true,
                Doc::file),
            row(QStringLiteral("PowerPoint"), {QStringLiteral("com.microsoft.powerpoint")}, AppScript{powerPoint}, true,
                0.5, true, Doc::file),
            row(QStringLiteral("TextEdit"), {QStringLiteral("com.apple.textedit")}, AX{}, false, 0, true, Doc::file),
            row(QStringLiteral("Apple Native"),
                {QStringLiteral("com.apple.notes"), QStringLiteral("com.apple.mail"),
                 QStringLiteral("com.apple.reminders"), QStringLiteral("com.apple.ical"),
                 QStringLiteral("com.apple.messages"), QStringLiteral("com.apple.musicapp"),
                 QStringLiteral("com.apple.news"), QStringLiteral("com.apple.stocks"),
                 QStringLiteral("com.apple.podcasts")},
                AX{}, true, 0.5, true, Doc::file),
            // A synthetic copy (Ctrl+C on this desktop) would interrupt the program running in a
            // terminal: the Linux terminals sit in this row, which never gets the clipboard.
            row(QStringLiteral("Terminals"),
                {QStringLiteral("com.apple.terminal"), QStringLiteral("com.googlecode.iterm2"),
                 QStringLiteral("dev.warp.warp-stable"), QStringLiteral("net.kovidgoyal.kitty"),
                 QStringLiteral("com.github.wez.wezterm"), QStringLiteral("io.alacritty"), QStringLiteral("alacritty"),
                 QStringLiteral("xterm"), QStringLiteral("konsole"), QStringLiteral("gnome-terminal"),
                 QStringLiteral("org.gnome.terminal"), QStringLiteral("kitty"), QStringLiteral("foot"),
                 QStringLiteral("tilix"), QStringLiteral("wezterm")},
                AX{}, true, 0.2, false, Doc::cwd),
            row(QStringLiteral("WeChat"),
                {QStringLiteral("com.tencent.xinwechat"), QStringLiteral("com.tencent.weworkmac")}, AX{}, false, 0,
                true, Doc::ignore),
            row(QStringLiteral("DingTalk"),
                {QStringLiteral("com.alibaba.dingtalkmac"), QStringLiteral("com.dingtalk.mac")}, AX{}, false, 0, true,
                Doc::ignore),
            row(QStringLiteral("Feishu/Lark"),
                {QStringLiteral("com.bytedance.feishu"), QStringLiteral("com.electron.lark")}, AX{}, false, 0, true,
                Doc::ignore),
            row(QStringLiteral("Finder"), {QStringLiteral("com.apple.finder")}, AX{}, false, 0, false, Doc::ignore),
            row(QStringLiteral("Preview"), {QStringLiteral("com.apple.preview")}, AX{}, true, 0.5, false, Doc::file),
            row(QStringLiteral("Photos"), {QStringLiteral("com.apple.photos")}, AX{}, false, 0, false, Doc::ignore),
        };
    }();
    return profiles;
}

SelectionStrategyRegistry::SelectionStrategyRegistry()
    : axStrategy_(std::make_shared<AXSelectionStrategy>()),
      clipboardStrategy_(std::make_shared<ClipboardSelectionStrategy>()) {}

SelectionStrategyRegistry& SelectionStrategyRegistry::shared() {
    return ServiceRegistry::instance().resolve<SelectionStrategyRegistry>();
}

std::optional<AppProfile> SelectionStrategyRegistry::profile(const std::optional<QString>& bundleID) const {
    if (!bundleID) return std::nullopt;
    const QString lower = bundleID->toLower();
    for (const AppProfile& profile : AppProfile::builtInProfiles())
        for (const QString& pattern : profile.bundlePatterns)
            if (lower.contains(pattern)) return profile;
    return std::nullopt;
}

QList<std::shared_ptr<SelectionStrategy>>
SelectionStrategyRegistry::strategyChain(const std::optional<QString>& bundleID, bool includeClipboard) const {
    QList<std::shared_ptr<SelectionStrategy>> chain;
    const auto found = profile(bundleID);
    if (found) {
        if (const auto* browser = std::get_if<AppProfile::BrowserJS>(&found->primaryStrategy))
            chain << std::make_shared<BrowserJSSelectionStrategy>(browser->appName);
        else if (const auto* script = std::get_if<AppProfile::AppScript>(&found->primaryStrategy))
            chain << std::make_shared<AppScriptSelectionStrategy>(script->script);
    }
    chain << axStrategy_;
    if (includeClipboard && (!found || found->clipboardAllowed)) chain << clipboardStrategy_;
    return chain;
}

} // namespace ostrel
