#include "dictation/DictalineDeliveryPlan.h"

#include "platform/AppIdentity.h"

#include <QSet>

namespace ostrel {

namespace {

using Capability = DictalineTargetCapability;
using Reason = DictalineTargetDetectionReason;

// Lower-cased: membership is tested on the lower-cased bundle identifier.
const QSet<QString>& terminalBundleIDs() {
    static const QSet<QString> ids = {
        QStringLiteral("com.apple.terminal"),
        QStringLiteral("com.googlecode.iterm2"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("dev.warp.warp-stable"),
        QStringLiteral("io.alacritty"),
        QStringLiteral("net.kovidgoyal.kitty"),
        QStringLiteral("org.tabby"),
    };
    return ids;
}

const QSet<QString>& aiApplicationBundleIDs() {
    static const QSet<QString> ids = {
        QStringLiteral("com.anthropic.claudefordesktop"),
        QStringLiteral("com.openai.chat"),
        QStringLiteral("com.openai.codex"),
        QStringLiteral("com.openai.chatgpt"),
        QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("com.exafunction.windsurf"),
    };
    return ids;
}

const QSet<QString>& markdownApplicationBundleIDs() {
    static const QSet<QString> ids = {
        QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("notion.id"),  QStringLiteral("md.obsidian"),
        QStringLiteral("com.github.github"),         QStringLiteral("com.linear"),
    };
    return ids;
}

bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

// The identifier the tables key on: a Linux program's name becomes its bundle identifier.
QString tableIdentifier(const QString& id) { return AppIdentity::bundleIdentifier(id); }

DictalineDeliveryRoute routeFor(const QString& bundleID) {
    const QString id = tableIdentifier(bundleID);
    if (id == QLatin1String("com.tinyspeck.slackmacgap") || id == QLatin1String("com.apple.MobileSMS"))
        return DictalineDeliveryRoute::chat;
    if (id == QLatin1String("com.openai.chat") || id == QLatin1String("com.anthropic.claudefordesktop"))
        return DictalineDeliveryRoute::aiInput;
    return DictalineDeliveryRoute::editor;
}

} // namespace

DictalineTargetDetection DictalineDeliveryPlan::capabilityFromHost(const std::optional<QString>& bundleID,
                                                                   const std::optional<QString>& appName) {
    const QString b = bundleID ? tableIdentifier(*bundleID).toLower() : QString();
    const QString n = appName ? appName->toLower() : QString();
    if (terminalBundleIDs().contains(b)) return {Capability::plain, Reason::bundleDefault, true};
    if (aiApplicationBundleIDs().contains(b)) return {Capability::llm, Reason::nativeLLMApp, false};
    if (containsAny(n, {"claude", "chatgpt", "codex", "cursor", "windsurf"}))
        return {Capability::llm, Reason::nativeLLMApp, false};
    if (markdownApplicationBundleIDs().contains(b)) return {Capability::markdown, Reason::bundleDefault, false};
    if (containsAny(n, {"slack", "notion", "github", "obsidian", "linear"}))
        return {Capability::markdown, Reason::bundleDefault, false};
    if (!b.isEmpty() || !n.isEmpty()) return {Capability::plain, Reason::bundleDefault, false};
    return {Capability::plain, Reason::unknown, false};
}

DictalineDeliveryPlan DictalineDeliveryPlan::make(const std::optional<FocusSnapshot>& focus,
                                                  const QList<DLMaterial>& materials) {
    return make(focus, materials, currentDeliveryRenderMode());
}

DictalineDeliveryPlan DictalineDeliveryPlan::make(const std::optional<FocusSnapshot>& focus,
                                                  const QList<DLMaterial>& materials,
                                                  DictalineDeliveryRenderMode mode) {
    DictalineDeliveryPlan plan;
    for (const DLMaterial& m : materials) {
        if (m.type.kind == DLMaterialType::Kind::screenshot || m.type.kind == DLMaterialType::Kind::imageFile) {
            plan.includesImages = true;
            break;
        }
    }
    DictalineTargetDetection detection;
    if (focus) {
        detection = capabilityFromHost(focus->targetAppBundleID, focus->targetAppName);
        plan.route = focus->canInject ? routeFor(focus->targetAppBundleID) : DictalineDeliveryRoute::widgetFallback;
        plan.targetBundleID = focus->targetAppBundleID;
    } else {
        detection = capabilityFromHost(std::nullopt, std::nullopt);
        plan.route = DictalineDeliveryRoute::widgetFallback;
    }
    plan.targetCapability = forcedTargetCapability(mode).value_or(detection.capability);
    plan.detectionReason = detection.reason;
    plan.supportsNativeFileReferences = detection.supportsNativeFileReferences;
    plan.includesSourceLabels = ostrel::includesSourceLabels(mode);
    return plan;
}

} // namespace ostrel
