#pragma once
// The delivery log of one dictation turn, how its delivery ended, and the image settlement rule.
// The log is written out (keys in a fixed order, optional keys left out) but never read back.

#include "delivery/PreparedImageReceiptEvidence.h"
#include "delivery/TextInjector.h"
#include "history/SerializedDLMaterial.h"
#include "runtime/json/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

enum class TranscriptDeliveryOutcome {
    textOnly,
    textAndImage,
    textAndImageUnconfirmed,
    terminalPathFallback,
    textOnlyWhitelistFallback,
    widgetFallback,
    targetDriftFallback,
    noTarget,
};

enum class TranscriptDeliveryTrigger { automatic, acceptedInput, explicitRetry, selectionCancelled };

constexpr auto enumText(TranscriptDeliveryOutcome) {
    using enum TranscriptDeliveryOutcome;
    return std::to_array<EnumCase<TranscriptDeliveryOutcome>>({
        {textOnly, "text_only"},
        {textAndImage, "text_and_image"},
        {textAndImageUnconfirmed, "text_and_image_unconfirmed"},
        {terminalPathFallback, "terminal_path_fallback"},
        {textOnlyWhitelistFallback, "text_only_whitelist_fallback"},
        {widgetFallback, "widget_fallback"},
        {targetDriftFallback, "target_drift_fallback"},
        {noTarget, "no_target"},
    });
}

constexpr auto enumText(TranscriptDeliveryTrigger) {
    using enum TranscriptDeliveryTrigger;
    return std::to_array<EnumCase<TranscriptDeliveryTrigger>>({
        {automatic, "automatic"},
        {acceptedInput, "accepted_input"},
        {explicitRetry, "explicit_retry"},
        {selectionCancelled, "selection_cancelled"},
    });
}

// The settlement of one delivery's images; the first rule that matches wins.
TranscriptImageSettlement transcriptImageSettlement(const TextInjector::DeliveryResult& deliveryResult);

struct TranscriptSessionLog {
    QString id;
    QDateTime startedAt;
    QDateTime finishedAt;
    bool isRetry = false;
    std::optional<QString> releaseTargetBundleID;
    std::optional<QString> releaseTargetAppName;
    bool releaseTargetCanInject = false;
    bool whitelistMatched = false;
    bool imageDeliveryAttempted = false;
    bool imageDeliverySucceeded = false;
    bool imageDeliveryDegraded = false;
    QList<QString> imageSourceTypes;
    int selectedTextCount = 0;
    int screenshotCount = 0;
    int imageFileCount = 0;
    TranscriptDeliveryOutcome deliveryOutcome = TranscriptDeliveryOutcome::noTarget;
    std::optional<QString> textResult;
    int imagesExpected = 0;
    int imagesAttempted = 0;
    int imagesDispatched = 0;
    int imagesSucceeded = 0;
    int imagesStronglyConfirmed = 0;
    int imagesWeaklyConsumed = 0;
    PreparedImageReceiptEvidence imageReceiptEvidence = PreparedImageReceiptEvidence::notAttempted;
    PreparedImageReceiptCoverage imageReceiptCoverage = PreparedImageReceiptCoverage::notAttempted;
    bool fallbackWidgetShown = false;
    TranscriptImageSettlement imageSettlement = TranscriptImageSettlement::none;
    TranscriptDeliveryTrigger deliveryTrigger = TranscriptDeliveryTrigger::automatic;

    // One JSON object, keys in field order; dates as ISO 8601 with milliseconds (UTC).
    QByteArray encode() const;

    friend bool operator==(const TranscriptSessionLog&, const TranscriptSessionLog&) = default;
};

// The logs a manager keeps: the newest `capacity`, oldest first.
void appendTranscriptSessionLog(QList<TranscriptSessionLog>& logs, TranscriptSessionLog log, qsizetype capacity = 20);

} // namespace ostrel
