#include "platform/AppIdentity.h"

#include <QHash>

#include <utility>
#include <vector>

namespace ostrel {

namespace {

struct Entry {
    const char* bundleIdentifier;
    std::vector<const char*> linuxNames;
};

// Bundle identifier, then the program's desktop-file ids and WM_CLASS names on Linux. The
// desktop's own terminals stand in for the system terminal, which Linux does not have.
const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = {
        // Terminals
        {"com.apple.Terminal",
         {"org.gnome.Terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.Console", "kgx",
          "org.kde.konsole", "konsole", "xfce4-terminal", "com.gexperts.Tilix", "tilix", "xterm", "XTerm", "uxterm",
          "debian-xterm", "debian-uxterm", "terminator", "lxterminal", "mate-terminal", "foot"}},
        {"io.alacritty", {"Alacritty", "alacritty", "org.alacritty.Alacritty"}},
        {"net.kovidgoyal.kitty", {"kitty"}},
        {"com.github.wez.wezterm", {"org.wezfurlong.wezterm", "wezterm"}},
        {"com.mitchellh.ghostty", {"ghostty", "com.mitchellh.ghostty"}},
        {"org.tabby", {"tabby"}},
        {"dev.warp.Warp-Stable", {"dev.warp.Warp", "warp-terminal", "warp"}},
        {"co.zeit.hyper", {"hyper"}},
        // Browsers
        {"com.google.Chrome", {"google-chrome", "Google-chrome", "google-chrome-stable", "com.google.Chrome"}},
        {"com.google.Chrome.beta", {"google-chrome-beta", "Google-chrome-beta"}},
        {"com.google.Chrome.canary", {"google-chrome-unstable", "Google-chrome-unstable"}},
        {"org.chromium.Chromium", {"chromium", "chromium-browser", "Chromium", "org.chromium.Chromium"}},
        {"org.mozilla.firefox", {"firefox", "firefox-esr", "org.mozilla.firefox", "Navigator"}},
        {"org.mozilla.firefoxdeveloperedition", {"firefox-developer-edition", "firefoxdeveloperedition"}},
        {"org.mozilla.nightly", {"firefox-nightly", "firefox-trunk"}},
        {"com.brave.Browser", {"brave-browser", "Brave-browser", "com.brave.Browser"}},
        {"com.brave.Browser.beta", {"brave-browser-beta", "Brave-browser-beta"}},
        {"com.brave.Browser.nightly", {"brave-browser-nightly", "Brave-browser-nightly"}},
        {"com.microsoft.edgemac", {"microsoft-edge", "Microsoft-edge", "microsoft-edge-stable"}},
        {"com.microsoft.edgemac.Beta", {"microsoft-edge-beta", "Microsoft-edge-beta"}},
        {"com.vivaldi.Vivaldi", {"vivaldi-stable", "Vivaldi-stable", "vivaldi"}},
        {"com.operasoftware.Opera", {"opera", "Opera"}},
        // Editors and development tools
        {"com.microsoft.VSCode", {"code", "Code", "code-oss", "com.visualstudio.code"}},
        {"com.vscodium", {"codium", "VSCodium", "com.vscodium.codium"}},
        {"com.todesktop.230313mzl4w4u92", {"cursor", "Cursor"}},
        {"com.exafunction.windsurf", {"windsurf", "Windsurf"}},
        {"com.sublimetext.4", {"sublime_text", "sublime-text", "com.sublimetext.three"}},
        {"org.vim.MacVim", {"gvim", "Gvim"}},
        {"com.jetbrains.intellij", {"jetbrains-idea", "jetbrains-idea-ce", "idea"}},
        {"com.google.android.studio", {"jetbrains-studio", "android-studio"}},
        {"org.libreoffice.script", {"libreoffice", "libreoffice-writer", "libreoffice-startcenter", "soffice"}},
        {"md.obsidian", {"obsidian", "md.obsidian.Obsidian"}},
        {"com.github.GitHubClient", {"github-desktop", "GitHub Desktop"}},
        {"com.postmanlabs.mac", {"postman", "Postman"}},
        // Chat and AI applications
        {"com.tinyspeck.slackmacgap", {"slack", "Slack", "com.slack.Slack"}},
        {"com.hnc.Discord", {"discord", "Discord", "com.discordapp.Discord"}},
        {"com.tdesktop.Telegram", {"telegram-desktop", "TelegramDesktop", "org.telegram.desktop"}},
        {"net.whatsapp.WhatsApp", {"whatsapp-for-linux", "whatsapp"}},
        {"com.openai.chat", {"chatgpt", "ChatGPT"}},
        {"com.anthropic.claudefordesktop", {"claude-desktop", "Claude"}},
        // Others the tables name
        {"org.zotero.zotero", {"zotero", "Zotero", "org.zotero.Zotero"}},
        {"org.blenderfoundation.blender", {"blender", "Blender", "org.blender.Blender"}},
        {"org.audacityteam.audacity", {"audacity", "org.audacityteam.Audacity"}},
        {"com.obsproject.obs-studio", {"obs", "com.obsproject.Studio"}},
        {"org.virtualbox.app.VirtualBox", {"virtualbox", "VirtualBox", "VirtualBox Manager"}},
        {"com.figma.Desktop", {"figma-linux", "figma"}},
        {"com.apple.finder", {"org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "dolphin", "thunar", "nemo"}},
    };
    return entries;
}

// Lower-cased Linux name -> bundle identifier, and lower-cased bundle identifier -> its names.
struct Index {
    QHash<QString, QString> byLinuxName;
    QHash<QString, QStringList> byBundle;
};

QString withoutDesktopSuffix(const QString& id) {
    return id.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) ? id.chopped(8) : id;
}

const Index& index() {
    static const Index idx = [] {
        Index out;
        for (const Entry& e : table()) {
            const QString bundle = QString::fromLatin1(e.bundleIdentifier);
            QStringList names;
            for (const char* n : e.linuxNames) {
                const QString name = QString::fromLatin1(n);
                names.append(name);
                out.byLinuxName.insert(name.toLower(), bundle);
            }
            out.byBundle.insert(bundle.toLower(), names);
        }
        return out;
    }();
    return idx;
}

} // namespace

QString AppIdentity::bundleIdentifier(const QString& identifier) {
    const QString key = withoutDesktopSuffix(identifier.trimmed()).toLower();
    const auto it = index().byLinuxName.constFind(key);
    // A bundle identifier that is also listed as a Linux name (some programs use the same
    // reverse-domain name on both) comes back as the table's spelling.
    if (it != index().byLinuxName.constEnd()) return *it;
    return identifier;
}

QStringList AppIdentity::linuxIdentifiers(const QString& bundleIdentifier) {
    return index().byBundle.value(bundleIdentifier.trimmed().toLower());
}

bool AppIdentity::sameApplication(const QString& a, const QString& b) {
    return bundleIdentifier(a).compare(bundleIdentifier(b), Qt::CaseInsensitive) == 0;
}

} // namespace ostrel
