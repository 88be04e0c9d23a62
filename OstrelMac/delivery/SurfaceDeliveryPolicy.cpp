#include "delivery/SurfaceDeliveryPolicy.h"

#include "runtime/Text.h"

#include <QtGlobal>

namespace ostrel {

QString normalizedSurfaceBundleIdentifier(QStringView bundleIdentifier) {
    return trimmedWhitespaceAndNewlinesView(bundleIdentifier).toString().toLower();
}

namespace {

QHash<QString, SurfaceDeliveryCapability> normalisedRows(const SurfaceDeliveryCapabilityCatalog::Rows& rows,
                                                         SurfaceDeliveryCapabilityCatalog::Rows* ordered) {
    QHash<QString, SurfaceDeliveryCapability> out;
    for (const auto& [key, capability] : rows) {
        const QString normal = normalizedSurfaceBundleIdentifier(key);
        if (out.contains(normal)) qFatal("surface delivery catalog: duplicate key %s", qPrintable(normal));
        out.insert(normal, capability);
        if (ordered) ordered->append({normal, capability});
    }
    return out;
}

} // namespace

SurfaceDeliveryCapabilityCatalog::SurfaceDeliveryCapabilityCatalog(const Rows& overridesByBundleIdentifier,
                                                                   const Rows& overridesByBundleIdentifierPrefix,
                                                                   SurfaceDeliveryCapability defaultCapability)
    : exact_(normalisedRows(overridesByBundleIdentifier, nullptr)), default_(defaultCapability) {
    normalisedRows(overridesByBundleIdentifierPrefix, &prefixes_);
}

const SurfaceDeliveryCapabilityCatalog& SurfaceDeliveryCapabilityCatalog::standard() {
    static const SurfaceDeliveryCapabilityCatalog catalog = [] {
        using P = AXSurfaceInputCapabilityProfile;
        using A = ActivationPasteProfile;
        using R = SurfaceAdapterReason;
        const SurfaceDeliveryCapability terminal = A::terminal;
        const SurfaceDeliveryCapability browser = R::browserComposerIdentityRequired;
        const SurfaceDeliveryCapability adapter = R::applicationAdapterRequired;
        auto s = [](const char* id) { return QString::fromLatin1(id); };
        Rows exact = {
            {s("com.ostrel.internal.axdeliveryfixture"), SurfaceDeliveryAbstentionReason::unclassifiedApplication},
            {s("com.openai.codex"), P::detachedFocusedSingleDraft},
            {s("com.anthropic.claudefordesktop"), P::completeWindowGraph},
            {s("net.whatsapp.whatsapp"), P::completeWindowGraph},
            {s("com.apple.terminal"), terminal},
            {s("com.googlecode.iterm2"), A::iTerm2},
            {s("com.mitchellh.ghostty"), terminal},
            {s("dev.warp.warp-stable"), terminal},
            {s("io.alacritty"), terminal},
            {s("net.kovidgoyal.kitty"), terminal},
            {s("co.zeit.hyper"), terminal},
            {s("com.github.wez.wezterm"), terminal},
            {s("org.tabby"), terminal},
            {s("com.macaroniostudio.macaroni"), terminal},
            {s("com.mitchellh.refit"), terminal},
            {s("com.laplacegroup.leterminal"), terminal},
        };
        for (const char* id :
             {"com.google.chrome", "com.google.chrome.canary", "com.google.chrome.beta", "com.apple.safari",
              "com.apple.safaritechnologypreview", "org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition",
              "org.mozilla.nightly", "com.microsoft.edgemac", "com.microsoft.edgemac.beta", "com.brave.browser",
              "com.brave.browser.beta", "com.brave.browser.nightly", "com.vivaldi.vivaldi", "com.operasoftware.opera",
              "com.operasoftware.operagx", "company.thebrowser.browser"})
            exact.append({s(id), browser});
        for (const char* id :
             {"com.apple.dt.xcode", "com.microsoft.vscode", "com.todesktop.230313mzl4w4u92", "com.vscodium.vscodium",
              "com.tencent.xinwechat", "com.electron.lark", "com.openai.chat"})
            exact.append({s(id), adapter});
        exact.append({s("com.apple.preview"), SurfaceNotDeliverableReason::readOnlySurface});
        const Rows prefixes = {{s("com.jetbrains."), adapter}, {s("com.google.android.studio"), adapter}};
        return SurfaceDeliveryCapabilityCatalog(exact, prefixes);
    }();
    return catalog;
}

SurfaceDeliveryCapability SurfaceDeliveryCapabilityCatalog::capability(QStringView bundleIdentifier) const {
    const QString key = normalizedSurfaceBundleIdentifier(bundleIdentifier);
    if (auto it = exact_.constFind(key); it != exact_.constEnd()) return *it;
    const SurfaceDeliveryCapability* best = nullptr;
    qsizetype bestLength = -1;
    for (const auto& [prefix, capability] : prefixes_) {
        if (!key.startsWith(prefix)) continue;
        // Strictly longer only: among equal lengths the first row met stays.
        if (prefix.size() > bestLength) {
            best = &capability;
            bestLength = prefix.size();
        }
    }
    return best ? *best : default_;
}

SurfaceDeliveryRoute SurfaceDeliveryPolicy::route(const AXSurfaceInputTarget& target) const {
    SurfaceDeliveryTargetIdentity identity = SurfaceDeliveryTargetIdentity::of(target);
    if (!target.isValid())
        return SurfaceDeliveryRoute::abstain(SurfaceDeliveryAbstentionReason::invalidTarget, std::move(identity));
    return std::visit(
        [&](auto payload) {
            return SurfaceDeliveryRoute{payload, identity};
        },
        capabilityCatalog.capability(target.bundleIdentifier));
}

} // namespace ostrel
