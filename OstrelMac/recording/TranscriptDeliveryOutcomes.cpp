#include "recording/TranscriptDeliveryOutcomes.h"

#include "delivery/PreparedImageReceiptEvidence.h"
#include "delivery/TranscriptDeliveryRegistry.h"
#include "foundation/Loc.h"
#include "runtime/Text.h"

#include <QSet>
#include <algorithm>
#include <tuple>

namespace ostrel {

namespace {

bool hasText(const QString& text) { return !trimmedWhitespaceAndNewlines(text).isEmpty(); }

// Counts and image sources of the turn's materials.
void fillMaterialFields(TranscriptSessionLog& log, const QList<DLMaterial>& materials) {
    QSet<QString> sources;
    for (const DLMaterial& m : materials) {
        switch (m.type.kind) {
        case DLMaterialType::Kind::screenshot:
            ++log.screenshotCount;
            sources.insert(QStringLiteral("screenshot"));
            break;
        case DLMaterialType::Kind::selectedText:
            ++log.selectedTextCount;
            break;
        case DLMaterialType::Kind::imageFile:
            ++log.imageFileCount;
            sources.insert(QStringLiteral("finder_image_file"));
            break;
        case DLMaterialType::Kind::ocrText:
        case DLMaterialType::Kind::fileReference:
            break;
        }
    }
    log.imageSourceTypes = QList<QString>(sources.begin(), sources.end());
    std::sort(log.imageSourceTypes.begin(), log.imageSourceTypes.end());
}

TranscriptSessionLog headed(const TranscriptLogHeader& header, const QList<DLMaterial>& materials) {
    TranscriptSessionLog log;
    log.id = header.id;
    log.startedAt = header.startedAt;
    log.finishedAt = header.finishedAt;
    log.isRetry = header.isRetry;
    fillMaterialFields(log, materials);
    return log;
}

void fillTarget(TranscriptSessionLog& log, const std::optional<FocusSnapshot>& snapshot) {
    if (!snapshot) return;
    log.releaseTargetBundleID = snapshot->targetAppBundleID;
    log.releaseTargetAppName = snapshot->targetAppName;
    log.releaseTargetCanInject = snapshot->canInject;
    log.whitelistMatched = TranscriptDeliveryRegistry::shared().hasProfile(snapshot->targetAppBundleID);
}

bool hasImageMaterial(const TranscriptSessionLog& log) { return log.screenshotCount > 0 || log.imageFileCount > 0; }

} // namespace

TranscriptDeliveryOutcome transcriptDeliveryOutcome(const TextInjector::DeliveryResult& r,
                                                    const std::optional<FocusSnapshot>& target, const QString& text) {
    using enum TranscriptDeliveryOutcome;
    if (r.imagePathFallbackUsed) return r.textDelivered() ? terminalPathFallback : widgetFallback;
    if (!text.isEmpty() && !r.textDelivered()) return widgetFallback;
    if (r.imageSkippedWhitelist) return textOnlyWhitelistFallback;
    if (r.imagesWeaklyConsumed > 0) return widgetFallback;
    if (r.imagesSucceeded >= 1) return r.imagesSucceeded < r.imagesAttempted ? widgetFallback : textAndImage;
    if (r.imagesAttempted > 0) return widgetFallback;
    return target && target->canInject ? textOnly : noTarget;
}

bool transcriptFallbackWidgetNeeded(const TextInjector::DeliveryResult& r, const QString& text) {
    if (r.imagePathFallbackUsed) return !r.textDelivered();
    if (!text.isEmpty() && !r.textDelivered()) return true;
    if (r.imagesWeaklyConsumed > 0) return true;
    if ((!r.textDelivered() || text.isEmpty()) && r.imagesAttempted >= 1 && r.imagesSucceeded == 0) return true;
    if (r.imageSkippedWhitelist) return false;
    return r.imagesSucceeded < r.imagesAttempted;
}

std::optional<TranscriptDeliveryFeedback> transcriptDeliveryFeedback(const TextInjector::DeliveryResult& r,
                                                                     const QString& text) {
    using Style = TranscriptDeliveryFeedback::Style;
    const Loc& loc = Loc::shared();
    const auto make = [&loc](const char* key, const char* symbol, Style style) {
        return TranscriptDeliveryFeedback{loc.t(QString::fromLatin1(key)), QString::fromLatin1(symbol), style};
    };
    if (r.imagePathFallbackUsed)
        return hasText(text) ? make("widget.deliveryTextAndImagePaths", "text.insert", Style::neutral)
                             : make("widget.deliveryImagePaths", "text.insert", Style::neutral);
    if (r.imagesAttempted < 1) return std::nullopt;
    if (r.imageSkippedWhitelist) return make("widget.deliveryTextOnly", "text.alignleft", Style::neutral);
    if (r.imagesSucceeded != r.imagesAttempted || r.imagesWeaklyConsumed != 0)
        return make("widget.deliveryImageFailed", "exclamationmark.triangle.fill", Style::neutral);
    if (r.textDelivered()) return make("widget.deliveryTextAndImage", "checkmark.circle.fill", Style::success);
    return make("widget.deliveryImageOnly", "checkmark.circle.fill", Style::success);
}

TranscriptDeliveryTrigger transcriptDeliveryTrigger(DictalineDeliveryReport::Trigger trigger) {
    switch (trigger) {
    case DictalineDeliveryReport::Trigger::automatic:
        return TranscriptDeliveryTrigger::automatic;
    case DictalineDeliveryReport::Trigger::acceptedInput:
        return TranscriptDeliveryTrigger::acceptedInput;
    case DictalineDeliveryReport::Trigger::explicitRetry:
        return TranscriptDeliveryTrigger::explicitRetry;
    }
    return TranscriptDeliveryTrigger::automatic;
}

TranscriptSessionLog makeSettledTranscriptLog(const TranscriptLogHeader& header, const QList<DLMaterial>& materials,
                                              const std::optional<FocusSnapshot>& snapshot,
                                              const TextInjector::DeliveryResult& r, TranscriptDeliveryOutcome outcome,
                                              bool fallbackWidgetShown, TranscriptDeliveryTrigger trigger) {
    TranscriptSessionLog log = headed(header, materials);
    fillTarget(log, snapshot);
    log.textResult = toString(r.textResult);
    log.imagesExpected = r.imagesExpected;
    log.imagesAttempted = r.imagesAttempted;
    log.imagesDispatched = r.imagesDispatched;
    log.imagesSucceeded = r.imagesSucceeded;
    log.imagesStronglyConfirmed = r.imagesStronglyConfirmed;
    log.imagesWeaklyConsumed = r.imagesWeaklyConsumed;
    if (r.imagesExpected >= 0 && r.imagesAttempted == r.imagesExpected) {
        std::tie(log.imageReceiptEvidence, log.imageReceiptCoverage) = classifyImageReceipts(
            r.imagesAttempted, r.imagesDispatched, r.imagesStronglyConfirmed, r.imagesWeaklyConsumed);
    } else {
        log.imageReceiptEvidence = PreparedImageReceiptEvidence::invalid;
        log.imageReceiptCoverage = PreparedImageReceiptCoverage::invalid;
    }
    log.imageDeliveryAttempted = r.imagesAttempted > 0 && !r.imagePathFallbackUsed;
    log.imageDeliverySucceeded = isStronglyComplete(log.imageReceiptEvidence, log.imageReceiptCoverage);
    if (!hasImageMaterial(log))
        log.imageDeliveryDegraded = false;
    else if (r.imagePathFallbackUsed || r.imageSkippedWhitelist)
        log.imageDeliveryDegraded = true;
    else if (log.imageDeliveryAttempted && !log.imageDeliverySucceeded)
        log.imageDeliveryDegraded = true;
    else
        log.imageDeliveryDegraded =
            outcome == TranscriptDeliveryOutcome::widgetFallback || outcome == TranscriptDeliveryOutcome::noTarget;
    log.deliveryOutcome = outcome;
    log.fallbackWidgetShown = fallbackWidgetShown;
    log.imageSettlement = transcriptImageSettlement(r);
    log.deliveryTrigger = trigger;
    return log;
}

TranscriptSessionLog makeReleasedTranscriptLog(const TranscriptLogHeader& header, const QList<DLMaterial>& materials) {
    TranscriptSessionLog log = headed(header, materials);
    log.imageDeliveryDegraded = hasImageMaterial(log);
    log.deliveryOutcome = TranscriptDeliveryOutcome::widgetFallback;
    log.fallbackWidgetShown = true;
    log.deliveryTrigger = TranscriptDeliveryTrigger::selectionCancelled;
    return log;
}

TranscriptSessionLog makeUndeliveredTranscriptLog(const TranscriptLogHeader& header, const QList<DLMaterial>& materials,
                                                  const std::optional<FocusSnapshot>& snapshot,
                                                  TranscriptDeliveryOutcome outcome) {
    TranscriptSessionLog log = headed(header, materials);
    fillTarget(log, snapshot);
    log.imageDeliveryDegraded = outcome == TranscriptDeliveryOutcome::noTarget && hasImageMaterial(log);
    log.deliveryOutcome = outcome;
    log.fallbackWidgetShown = true;
    log.deliveryTrigger = TranscriptDeliveryTrigger::automatic;
    return log;
}

} // namespace ostrel
