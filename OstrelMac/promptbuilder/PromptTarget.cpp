#include "promptbuilder/PromptTarget.h"

#include "foundation/Loc.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

const BrowserBridgeStatus* BrowserBridgeStatus::installed() {
    return ServiceRegistry::instance().get<BrowserBridgeStatus>();
}

QList<PromptTarget> PromptTarget::all() {
    QList<PromptTarget> out;
    out.append(PromptTarget{QStringLiteral("ChatGPT Desktop"), Color(u"#10a37f"), QStringLiteral("G"),
                            QStringLiteral("DESKTOP"), TargetMode::desktop, true, true, DeliveryMode::clipboard, false,
                            AdapterType::clipboard});
    out.append(PromptTarget{QStringLiteral("Claude Code CLI"), Color(u"#d97757"), QStringLiteral("C"),
                            QStringLiteral("CLI"), TargetMode::desktop, true, false, DeliveryMode::cli, false,
                            AdapterType::claudeCode});
    out.append(PromptTarget{QStringLiteral("Codex Terminal"), Color(u"#000000"), QStringLiteral("X"),
                            QStringLiteral("CLI"), TargetMode::desktop, true, false, DeliveryMode::cli, false,
                            AdapterType::codexTerminal});
    return out;
}

std::pair<TargetStatusLevel, QString> PromptTarget::extensionStatus(const BrowserBridgeStatus* bridge) const {
    const Loc& loc = Loc::shared();
    if (mode == TargetMode::desktop) {
        if (deliveryMode == DeliveryMode::clipboard)
            return {TargetStatusLevel::manual, loc.t(QStringLiteral("widget.statusManual"))};
        return {TargetStatusLevel::ready, loc.t(QStringLiteral("widget.statusReady"))};
    }
    if (bridge && bridge->bridgeConnected())
        return {TargetStatusLevel::ready, loc.t(QStringLiteral("widget.statusReady"))};
    // Without a bridge to ask there is no extension configured yet.
    return {TargetStatusLevel::setupNeeded,
            bridge ? bridge->setupStatusText() : loc.t(QStringLiteral("widget.statusConfigureExtension"))};
}

QString PromptTarget::sendButtonTitleKey() const {
    return mode == TargetMode::desktop && deliveryMode == DeliveryMode::clipboard ? QStringLiteral("widget.copyPrompt")
                                                                                  : QStringLiteral("widget.sendPrompt");
}

QString PromptTarget::lastSelectedTargetKey() { return QStringLiteral("settings.lastSelectedTarget"); }
QString PromptTarget::optimizeKey(const QString& label) { return QStringLiteral("settings.optimize.") + label; }
QString PromptTarget::targetWindowKey(const QString& label) { return QStringLiteral("settings.targetWindow.") + label; }

PromptTarget PromptTarget::startingTarget(const UserDefaults& defaults) {
    const QList<PromptTarget> targets = all();
    if (const std::optional<QString> last = defaults.stringForKey(lastSelectedTargetKey()))
        for (const PromptTarget& t : targets)
            if (t.label == *last) return t;
    return targets.first();
}

bool PromptTarget::isOptimized(const UserDefaults& defaults, const QString& label) {
    return defaults.boolForKey(optimizeKey(label));
}

std::optional<QString> PromptTarget::rememberedWindow(const UserDefaults& defaults, const QString& label) {
    std::optional<QString> name = defaults.stringForKey(targetWindowKey(label));
    if (name && name->isEmpty()) return std::nullopt;
    return name;
}

} // namespace ostrel
