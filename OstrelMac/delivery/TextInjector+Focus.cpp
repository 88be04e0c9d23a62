// The focus capture: which application is in front and whether its focused control takes text.
// Reads the accessibility tree and changes nothing, except the write probe (an empty string
// written into an input that holds no selection).

#include "delivery/TextInjector.h"

#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"

#include <QSet>
#include <QStringList>

namespace ostrel {

namespace {

using Set = QSet<QString>;

const Set& terminalBundleIDs() {
    static const Set s =
        textSet({"com.apple.terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty", "dev.warp.warp-stable",
                 "io.alacritty", "net.kovidgoyal.kitty", "co.zeit.hyper", "com.github.wez.wezterm", "org.tabby",
                 "com.macaroniostudio.macaroni", "com.mitchellh.refit", "com.laplacegroup.leterminal"});
    return s;
}
const Set& textInputRoles() {
    static const Set s = textSet({"AXTextArea", "AXTextField", "AXComboBox", "AXSearchField"});
    return s;
}
const Set& containerRoles() {
    static const Set s = textSet({"AXWindow", "AXGroup", "AXScrollArea", "AXSplitGroup", "AXLayoutArea"});
    return s;
}
const Set& nonTextControlRoles() {
    static const Set s = textSet({"AXSlider", "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton",
                                  "AXDisclosureTriangle", "AXIncrementor", "AXColorWell", "AXProgressIndicator"});
    return s;
}
const Set& textSubroles() {
    static const Set s = textSet({"AXSearchField", "AXSecureTextField", "AXPlainText", "AXRichText"});
    return s;
}
const Set& nonEditableRoles() {
    static const Set s =
        textSet({"AXStaticText", "AXImage", "AXTable", "AXOutline", "AXList", "AXBrowser", "AXToolbar", "AXTabGroup",
                 "AXButton", "AXMenuItem", "AXMenu", "AXMenuBar", "AXGroup", "AXScrollArea", "AXSplitGroup"});
    return s;
}
const QStringList& readOnlyDescriptionKeywords() {
    static const QStringList s =
        textList({"log", "console", "output", "terminal output", "debug", "日志", "控制台", "输出"});
    return s;
}
const Set& knownAppBundleIDs() {
    static const Set s = textSet({"com.sublimetext.2",
                                  "com.sublimetext.3",
                                  "com.sublimetext.4",
                                  "com.github.atom",
                                  "com.panic.Nova",
                                  "com.barebones.bbedit",
                                  "com.coteditor.CotEditor",
                                  "com.macromates.TextMate",
                                  "com.macromates.TextMate.preview",
                                  "org.vim.MacVim",
                                  "com.qvacua.VimR",
                                  "com.apple.dt.Xcode",
                                  "abnerworks.Typora",
                                  "com.uranusjr.macdown",
                                  "com.electron.marktext",
                                  "com.literatureandlatle.scrivener3",
                                  "org.libreoffice.script",
                                  "com.kingsoft.wpsoffice.mac",
                                  "com.sequel-pro.sequel-pro",
                                  "com.tinyapp.TablePlus",
                                  "com.postmanlabs.mac",
                                  "com.apple.Safari",
                                  "com.apple.SafariTechnologyPreview",
                                  "com.google.Chrome",
                                  "com.google.Chrome.canary",
                                  "com.google.Chrome.beta",
                                  "org.mozilla.firefox",
                                  "org.mozilla.firefoxdeveloperedition",
                                  "org.mozilla.nightly",
                                  "com.brave.Browser",
                                  "com.brave.Browser.beta",
                                  "com.brave.Browser.nightly",
                                  "com.vivaldi.Vivaldi",
                                  "com.operasoftware.Opera",
                                  "com.operasoftware.OperaGX",
                                  "company.thebrowser.Browser",
                                  "com.microsoft.edgemac",
                                  "com.microsoft.edgemac.Beta",
                                  "com.tencent.xinWeChat",
                                  "com.tdesktop.Telegram",
                                  "com.hnc.Discord",
                                  "com.apple.iChat",
                                  "com.openai.chat",
                                  "com.openai.codex",
                                  "com.anthropic.claudefordesktop"});
    return s;
}
const QStringList& knownAppPrefixes() {
    static const QStringList s =
        textList({"com.sublimetext.", "com.microsoft.", "com.jetbrains.", "com.google.android.studio", "com.tencent.",
                  "com.alibaba.", "com.bytedance."});
    return s;
}
const QStringList& knownAppFragments() {
    static const QStringList s = textList({"vscode", "visual-studio-code", "cursor", "codium", "windsurf", "zed"});
    return s;
}
const Set& clipboardDangerousBundleIDs() {
    static const Set s = textSet({"com.apple.finder",
                                  "com.apple.Preview",
                                  "com.apple.systempreferences",
                                  "com.apple.SystemPreferences",
                                  "com.apple.systemsettings",
                                  "com.apple.ActivityMonitor",
                                  "com.apple.SystemProfiler",
                                  "com.apple.disk-utility",
                                  "com.apple.keychainaccess",
                                  "com.apple.Photos",
                                  "com.apple.iMovieApp",
                                  "com.apple.garageband",
                                  "com.apple.FinalCut",
                                  "com.apple.Automator",
                                  "com.apple.ScriptEditor2",
                                  "com.apple.ShortcutsApp",
                                  "com.apple.logic10",
                                  "com.cocoatech.PathFinder",
                                  "com.binarynights.ForkLift",
                                  "com.eltima.cmd1",
                                  "com.parallels.desktop.console",
                                  "com.vmware.fusion",
                                  "com.microsoft.rdc.macos",
                                  "com.utmapp.UTM",
                                  "org.virtualbox.app.VirtualBox",
                                  "com.royalapps.royaltsx",
                                  "com.panic.Transmit",
                                  "ch.sudo.cyberduck",
                                  "com.bohemiancoding.sketch3",
                                  "com.figma.Desktop",
                                  "com.pixelmatorteam.pixelmator.x",
                                  "com.canva.CanvaDesktop",
                                  "com.ableton.live",
                                  "com.obsproject.obs-studio",
                                  "org.audacityteam.audacity",
                                  "org.blenderfoundation.blender",
                                  "com.apple.Terminal",
                                  "com.googlecode.iterm2",
                                  "com.mitchellh.ghostty",
                                  "dev.warp.Warp-Stable",
                                  "io.alacritty",
                                  "net.kovidgoyal.kitty",
                                  "co.zeit.hyper",
                                  "com.github.wez.wezterm",
                                  "org.tabby",
                                  "com.macaroniostudio.Macaroni",
                                  "com.mitchellh.refit",
                                  "com.laplacegroup.leTerminal"});
    return s;
}
const QStringList& clipboardDangerousPrefixes() {
    static const QStringList s = textList({"com.adobe.", "com.seriflabs.", "com.blackmagic-design."});
    return s;
}

bool startsWithAny(const QString& s, const QStringList& prefixes) {
    for (const QString& p : prefixes)
        if (s.startsWith(p)) return true;
    return false;
}

bool isKnownApp(const QString& bundleID) {
    if (knownAppBundleIDs().contains(bundleID) || startsWithAny(bundleID, knownAppPrefixes())) return true;
    const QString lower = bundleID.toLower();
    for (const QString& f : knownAppFragments())
        if (lower.contains(f)) return true;
    return false;
}

// Reads of one element; a failed call counts as absent or not settable.
struct Element {
    Accessibility& ax;
    AXElement element;

    AXValue value(const QString& attribute) const {
        const auto r = ax.copyAttributeValue(element, attribute);
        return r.ok() ? r.value : AXValue();
    }
    std::optional<QString> string(const QString& attribute) const { return value(attribute).string(); }
    std::optional<bool> boolean(const QString& attribute) const { return value(attribute).boolean(); }
    // nullopt when the query itself failed.
    std::optional<bool> settableQuery(const QString& attribute) const {
        const auto r = ax.isAttributeSettable(element, attribute);
        if (!r.ok()) return std::nullopt;
        return r.value;
    }
    bool settable(const QString& attribute) const { return settableQuery(attribute).value_or(false); }
    std::optional<AXElement> focusedChild() const {
        auto e = value(AXNames::focusedUIElement).element();
        if (e && e->isNull()) return std::nullopt;
        return e;
    }
    std::optional<qint64> pid() const {
        const auto r = ax.processIdentifier(element);
        if (!r.ok()) return std::nullopt;
        return r.value;
    }
};

std::optional<std::pair<qint64, qint64>> selectedRange(const Element& e) {
    const auto r = e.value(AXNames::selectedTextRange).range();
    if (!r || r->location < 0 || r->length < 0) return std::nullopt;
    return std::pair{r->location, r->length};
}

bool isLikelyReadOnly(const Element& e) {
    if (e.boolean(AXNames::editable) == false) return true;
    if (const auto role = e.string(AXNames::role)) {
        if (*role == QLatin1String("AXStaticText")) return true;
        if (textInputRoles().contains(*role) && !e.settable(AXNames::value) && !e.settable(AXNames::selectedText))
            return true;
        if (*role == QLatin1String("AXTextArea")) {
            const QString description = e.string(AXNames::description).value_or(QString()).toLower();
            for (const QString& k : readOnlyDescriptionKeywords())
                if (description.contains(k)) return true;
        }
    }
    if (e.value(AXNames::selectedText).isNone()) return false;
    if (e.settable(AXNames::selectedText)) return false;
    const auto valueSettable = e.settableQuery(AXNames::value);
    if (!valueSettable) return true;
    return !*valueSettable;
}

std::optional<AXElement> focusedDescendant(const Element& e) {
    auto usable = [&](const AXElement& candidate) {
        const auto role = Element{e.ax, candidate}.string(AXNames::role);
        return role && !containerRoles().contains(*role);
    };
    if (const auto child = e.focusedChild(); child && usable(*child)) return child;
    if (const auto pid = e.pid(); pid && *pid >= 1)
        if (const auto child = Element{e.ax, e.ax.applicationElement(*pid)}.focusedChild(); child && usable(*child))
            return child;
    return std::nullopt;
}

std::optional<QString> editableWebAreaFocus(const Element& webArea) {
    const auto child = webArea.focusedChild();
    if (!child) return std::nullopt;
    const Element f{webArea.ax, *child};
    const auto role = f.string(AXNames::role);
    if (!role || *role == QLatin1String("AXWebArea")) return std::nullopt;
    if (textInputRoles().contains(*role) || f.boolean(AXNames::editable) == true || f.settable(AXNames::value) ||
        textSubroles().contains(f.string(AXNames::subrole).value_or(QString())) ||
        !f.value(AXNames::selectedText).isNone())
        return role;
    return std::nullopt;
}

} // namespace

std::optional<AXElement> TextInjector::focusedElement() {
    Platform& platform = Platform::shared();
    Accessibility& ax = platform.accessibility();
    if (auto e = Element{ax, ax.systemWideElement()}.focusedChild()) return e;
    const auto front = platform.workspace().frontmostApplication();
    if (!front) return std::nullopt;
    return Element{ax, ax.applicationElement(front->processIdentifier)}.focusedChild();
}

bool TextInjector::isTerminalBundleID(const QString& bundleID) {
    return terminalBundleIDs().contains(trimmedWhitespaceAndNewlines(bundleID).toLower());
}

FocusSnapshot TextInjector::captureFocusSnapshot() {
    FocusSnapshot s;
    s.capturedAt = Clock::shared().now();
    Platform& platform = Platform::shared();
    const auto front = platform.workspace().frontmostApplication();
    if (front) {
        s.targetAppPID = front->processIdentifier;
        s.targetAppBundleID = front->bundleIdentifier;
        s.targetAppName = front->localizedName;
    }
    auto decide = [&s](bool canInject, const QString& hit) {
        s.canInject = canInject;
        s.detectionHit = hit;
        return s;
    };
    Accessibility& ax = platform.accessibility();
    if (!ax.isProcessTrusted()) return decide(false, QStringLiteral("no-ax-trust"));
    const QString& bundle = s.targetAppBundleID;
    const auto focused = focusedElement();
    if (!focused) {
        // A terminal that is not on the accessibility tree at all (xterm and others on Linux)
        // can never show a focused element; in front, it still takes the terminal's road.
        if (front && isTerminalBundleID(bundle) &&
            !Element{ax, ax.applicationElement(front->processIdentifier)}.string(AXNames::role))
            return decide(true, QStringLiteral("terminal"));
        if (isKnownApp(bundle)) return decide(true, QStringLiteral("known-app-no-focus"));
        if (clipboardDangerousBundleIDs().contains(bundle) || startsWithAny(bundle, clipboardDangerousPrefixes()))
            return decide(false, QStringLiteral("clipboard-dangerous-app"));
        return decide(true, QStringLiteral("unknown-app-clipboard-fallback"));
    }
    Element e{ax, *focused};
    if (const auto range = selectedRange(e)) {
        s.selectedRangeLocation = range->first;
        s.selectedRangeLength = range->second;
    }
    if (isTerminalBundleID(bundle)) return decide(true, QStringLiteral("terminal"));

    auto role = e.string(AXNames::role);
    if (role && containerRoles().contains(*role))
        if (const auto descendant = focusedDescendant(e)) {
            e.element = *descendant;
            role = e.string(AXNames::role);
        }
    if (role && textInputRoles().contains(*role) && !isLikelyReadOnly(e))
        return decide(true, QStringLiteral("role-match:") + *role);
    if (e.boolean(AXNames::editable) == true) return decide(true, QStringLiteral("ax-editable"));
    if (role && !nonTextControlRoles().contains(*role) && e.settable(AXNames::value))
        return decide(true, QStringLiteral("value-settable"));
    if (role == QStringLiteral("AXWebArea") && editableWebAreaFocus(e))
        return decide(true, QStringLiteral("webarea-editable"));
    if (const auto subrole = e.string(AXNames::subrole); subrole && textSubroles().contains(*subrole))
        return decide(true, QStringLiteral("subrole:") + *subrole);
    const auto selectedText = e.string(AXNames::selectedText);
    const bool hasSelectedText = !e.value(AXNames::selectedText).isNone();
    if (hasSelectedText && (e.settable(AXNames::value) || e.settable(AXNames::selectedText)))
        return decide(true, QStringLiteral("selected-text-settable"));
    const auto roleAgain = e.string(AXNames::role);
    if (role != QStringLiteral("AXWebArea") && !(roleAgain && nonEditableRoles().contains(*roleAgain)) &&
        !isLikelyReadOnly(e) && selectedText.value_or(QString()).isEmpty() &&
        ax.setAttributeValue(e.element, AXNames::selectedText, AXValue(QString())) == AXError::success)
        return decide(true, QStringLiteral("write-probe"));
    if (isKnownApp(bundle)) return decide(true, QStringLiteral("known-app-fallback"));
    s.selectedRangeLocation.reset();
    s.selectedRangeLength.reset();
    return decide(false, QStringLiteral("none"));
}

} // namespace ostrel
