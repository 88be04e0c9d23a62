#include "recording/TranscriptSessionLog.h"

#include "runtime/json/OrderedJsonWriter.h"
#include "transport/BackendCoding.h"

namespace ostrel {

TranscriptImageSettlement transcriptImageSettlement(const TextInjector::DeliveryResult& r) {
    using enum TranscriptImageSettlement;
    if (r.imagesExpected < 0 || r.imagesAttempted < 0 || r.imagesDispatched < 0 || r.imagesStronglyConfirmed < 0)
        return failed;
    if (r.imagesExpected == 0 && r.imagesAttempted == 0) return none;
    if (r.preparedInterruption) return failed;
    if (r.imagesAttempted != r.imagesExpected) return failed;
    if (r.imagesDispatched != r.imagesAttempted) return failed;
    if (r.imagesStronglyConfirmed > r.imagesAttempted) return failed;
    return r.imagesStronglyConfirmed == r.imagesExpected ? confirmed : unconfirmed;
}

QByteArray TranscriptSessionLog::encode() const {
    OrderedJsonWriter w;
    const auto optionalText = [&w](const char* key, const std::optional<QString>& text) {
        if (text) w.key(key).value(*text);
    };
    w.beginObject();
    w.key("id").value(id);
    w.key("startedAt").value(iso8601WithFractionalSeconds(startedAt));
    w.key("finishedAt").value(iso8601WithFractionalSeconds(finishedAt));
    w.key("isRetry").value(isRetry);
    optionalText("releaseTargetBundleID", releaseTargetBundleID);
    optionalText("releaseTargetAppName", releaseTargetAppName);
    w.key("releaseTargetCanInject").value(releaseTargetCanInject);
    w.key("whitelistMatched").value(whitelistMatched);
    w.key("imageDeliveryAttempted").value(imageDeliveryAttempted);
    w.key("imageDeliverySucceeded").value(imageDeliverySucceeded);
    w.key("imageDeliveryDegraded").value(imageDeliveryDegraded);
    w.key("imageSourceTypes").beginArray();
    for (const QString& type : imageSourceTypes) w.value(type);
    w.endArray();
    w.key("selectedTextCount").value(selectedTextCount);
    w.key("screenshotCount").value(screenshotCount);
    w.key("imageFileCount").value(imageFileCount);
    w.key("deliveryOutcome").value(toString(deliveryOutcome));
    optionalText("textResult", textResult);
    w.key("imagesExpected").value(imagesExpected);
    w.key("imagesAttempted").value(imagesAttempted);
    w.key("imagesDispatched").value(imagesDispatched);
    w.key("imagesSucceeded").value(imagesSucceeded);
    w.key("imagesStronglyConfirmed").value(imagesStronglyConfirmed);
    w.key("imagesWeaklyConsumed").value(imagesWeaklyConsumed);
    w.key("imageReceiptEvidence").value(toString(imageReceiptEvidence));
    w.key("imageReceiptCoverage").value(toString(imageReceiptCoverage));
    w.key("fallbackWidgetShown").value(fallbackWidgetShown);
    w.key("imageSettlement").value(toString(imageSettlement));
    w.key("deliveryTrigger").value(toString(deliveryTrigger));
    w.endObject();
    return w.take();
}

void appendTranscriptSessionLog(QList<TranscriptSessionLog>& logs, TranscriptSessionLog log, qsizetype capacity) {
    logs.append(std::move(log));
    if (logs.size() > capacity) logs.remove(0, logs.size() - capacity);
}

} // namespace ostrel
