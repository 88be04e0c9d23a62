#pragma once
// A dictation turn's result made ready for delivery, and what one delivery of it dispatched.

#include "backend/DLMaterial.h"
#include "delivery/DictalineTurnID.h"
#include "delivery/FocusSnapshot.h"
#include "delivery/TextInjector.h"
#include "history/SerializedDLMaterial.h"
#include "runtime/json/EnumText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

namespace ostrel {

// The token an island action quotes: the turn it is meant for and the revision of the state it
// was shown with.
struct DictalineActionToken {
    DictalineTurnID turn;
    quint64 revision = 0;

    friend bool operator==(const DictalineActionToken&, const DictalineActionToken&) = default;
};

// Keeps a scheduled retention expiry from running.
struct DictalineExpiryHandle {
    std::function<void()> cancel;
};

struct DictalinePreparedTurnResult {
    // The shape of the composed text, from the turn's delivery plan. The capability is kept as
    // its text ("llm", "markdown", "plain", "bare"): this layer does not know the plan's types.
    struct RenderProfile {
        QString targetCapability;
        bool includesSourceLabels = false;
        bool supportsNativeFileReferences = false;

        friend bool operator==(const RenderProfile&, const RenderProfile&) = default;
    };

    DictalineTurnID turn;
    quint64 contextGeneration = 0;
    std::optional<QUuid> historyItemID;
    QString displayText;
    std::optional<QString> translatedText;
    QString composedText;
    RenderProfile composedProfile;
    QList<DLMaterial> materials;
    QList<QString> activeMaterialIDs;
    QList<QUrl> imageURLs;
    QList<SerializedDLMaterial> serializedMaterials;
    std::optional<QString> exportDraft;
    bool usesClassicFormatting = false;
    QDateTime preparedAt;
    // The material blocks of the kept materials for a profile (the owner's renderer, with the
    // turn's render descriptors); none renders no block.
    std::function<QList<QString>(const QList<DLMaterial>&, const RenderProfile&)> renderMaterials;

    // The text to insert into a target of `profile`: the composed text when it was composed for
    // that profile, else the transcript with its materials composed again.
    QString textForInjection(const RenderProfile& profile) const;
};

struct DictalineInjectionDispatch {
    enum class Branch { localTextView, textOnly, textAndImages };

    Branch branch = Branch::textOnly;
    TextInjector::DeliveryResult delivery;
};

constexpr auto enumText(DictalineInjectionDispatch::Branch) {
    using enum DictalineInjectionDispatch::Branch;
    return std::to_array<EnumCase<DictalineInjectionDispatch::Branch>>(
        {{localTextView, "localTextView"}, {textOnly, "textOnly"}, {textAndImages, "textAndImages"}});
}

// How surely one dispatch reached its target, weakest first.
enum class DictalineDispatchEvidence { none, failed, dispatched, partial, strong };

constexpr auto enumText(DictalineDispatchEvidence) {
    using enum DictalineDispatchEvidence;
    return std::to_array<EnumCase<DictalineDispatchEvidence>>(
        {{none, "none"}, {failed, "failed"}, {dispatched, "dispatched"}, {partial, "partial"}, {strong, "strong"}});
}

// `outcome` is the settled outcome's raw text ("widget_fallback", ...).
DictalineDispatchEvidence deriveDispatchEvidence(const QString& outcome, const DictalineInjectionDispatch& dispatch,
                                                 const QString& textForInjection, qint64 expectedImages);

struct DictalineDeliveryReport {
    enum class Trigger { automatic, acceptedInput, explicitRetry };

    DictalinePreparedTurnResult result;
    std::optional<FocusSnapshot> snapshot;
    QString textForInjection;
    DictalineInjectionDispatch dispatch;
    Trigger trigger = Trigger::automatic;
};

constexpr auto enumText(DictalineDeliveryReport::Trigger) {
    using enum DictalineDeliveryReport::Trigger;
    return std::to_array<EnumCase<DictalineDeliveryReport::Trigger>>(
        {{automatic, "automatic"}, {acceptedInput, "acceptedInput"}, {explicitRetry, "explicitRetry"}});
}

} // namespace ostrel
