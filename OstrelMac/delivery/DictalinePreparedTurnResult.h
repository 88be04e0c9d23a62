#pragma once
// A dictation turn's result made ready for delivery, and what one delivery of it dispatched.

#include "backend/DLMaterial.h"
#include "delivery/DictalineTurnID.h"
#include "delivery/FocusSnapshot.h"
#include "delivery/TextInjector.h"
#include "history/SerializedDLMaterial.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace ostrel {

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
};

struct DictalineInjectionDispatch {
    enum class Branch { localTextView, textOnly, textAndImages };

    Branch branch = Branch::textOnly;
    TextInjector::DeliveryResult delivery;
};

struct DictalineDeliveryReport {
    enum class Trigger { automatic, acceptedInput, explicitRetry };

    DictalinePreparedTurnResult result;
    std::optional<FocusSnapshot> snapshot;
    QString textForInjection;
    DictalineInjectionDispatch dispatch;
    Trigger trigger = Trigger::automatic;
};

} // namespace ostrel
