#pragma once
// How another application's window may be delivered to, decided from its bundle identifier in a
// fixed catalog and from a sanity check of the target itself. Pure values: no desktop call.

#include "delivery/AXSurfaceInputModel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <utility>
#include <variant>

namespace ostrel {

// Bundle identifiers are compared trimmed of white space and line breaks, then lower-cased.
QString normalizedSurfaceBundleIdentifier(QStringView bundleIdentifier);

enum class ActivationPasteProfile { terminal, iTerm2 };
enum class SurfaceAdapterReason { browserComposerIdentityRequired, applicationAdapterRequired };
enum class SurfaceDeliveryAbstentionReason { invalidTarget, unclassifiedApplication };
enum class SurfaceNotDeliverableReason { readOnlySurface };

// genericAX(profile), activationPaste(profile), adapterRequired(reason), abstain(reason),
// notDeliverable(reason): the payload's type names the case.
using SurfaceDeliveryCapability =
    std::variant<AXSurfaceInputCapabilityProfile, ActivationPasteProfile, SurfaceAdapterReason,
                 SurfaceDeliveryAbstentionReason, SurfaceNotDeliverableReason>;

struct SurfaceDeliveryTargetIdentity {
    qint32 pid = 0;
    QString bundleIdentifier;
    quint32 windowID = 0;

    static SurfaceDeliveryTargetIdentity of(const AXSurfaceInputTarget& target) {
        return {target.pid, target.bundleIdentifier, target.windowID};
    }
    friend bool operator==(const SurfaceDeliveryTargetIdentity&, const SurfaceDeliveryTargetIdentity&) = default;
};

struct SurfaceDeliveryRoute {
    enum class Kind { axRequired, activationPaste, adapterRequired, notDeliverable, abstain };
    using Payload = std::variant<AXSurfaceInputCapabilityProfile, ActivationPasteProfile, SurfaceAdapterReason,
                                 SurfaceNotDeliverableReason, SurfaceDeliveryAbstentionReason>;

    Payload payload;
    SurfaceDeliveryTargetIdentity target;

    Kind kind() const { return static_cast<Kind>(payload.index()); }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&payload);
    }
    static SurfaceDeliveryRoute axRequired(AXSurfaceInputCapabilityProfile p, SurfaceDeliveryTargetIdentity t) {
        return {p, std::move(t)};
    }
    static SurfaceDeliveryRoute activationPaste(ActivationPasteProfile p, SurfaceDeliveryTargetIdentity t) {
        return {p, std::move(t)};
    }
    static SurfaceDeliveryRoute adapterRequired(SurfaceAdapterReason r, SurfaceDeliveryTargetIdentity t) {
        return {r, std::move(t)};
    }
    static SurfaceDeliveryRoute notDeliverable(SurfaceNotDeliverableReason r, SurfaceDeliveryTargetIdentity t) {
        return {r, std::move(t)};
    }
    static SurfaceDeliveryRoute abstain(SurfaceDeliveryAbstentionReason r, SurfaceDeliveryTargetIdentity t) {
        return {r, std::move(t)};
    }
    friend bool operator==(const SurfaceDeliveryRoute&, const SurfaceDeliveryRoute&) = default;
};

class SurfaceDeliveryCapabilityCatalog {
public:
    using Rows = QList<std::pair<QString, SurfaceDeliveryCapability>>;

    // Keys are normalised here; two keys equal after normalisation are the author's mistake and
    // stop the program with the key named.
    SurfaceDeliveryCapabilityCatalog(
        const Rows& overridesByBundleIdentifier, const Rows& overridesByBundleIdentifierPrefix,
        SurfaceDeliveryCapability defaultCapability = AXSurfaceInputCapabilityProfile::completeWindowGraph);

    static const SurfaceDeliveryCapabilityCatalog& standard();

    SurfaceDeliveryCapability capability(QStringView bundleIdentifier) const;

    const QHash<QString, SurfaceDeliveryCapability>& overridesByBundleIdentifier() const { return exact_; }
    const Rows& overridesByBundleIdentifierPrefix() const { return prefixes_; }
    const SurfaceDeliveryCapability& defaultCapability() const { return default_; }

private:
    QHash<QString, SurfaceDeliveryCapability> exact_;
    Rows prefixes_; // in the order given
    SurfaceDeliveryCapability default_;
};

struct SurfaceDeliveryPolicy {
    SurfaceDeliveryCapabilityCatalog capabilityCatalog = SurfaceDeliveryCapabilityCatalog::standard();

    SurfaceDeliveryRoute route(const AXSurfaceInputTarget& target) const;
};

} // namespace ostrel
