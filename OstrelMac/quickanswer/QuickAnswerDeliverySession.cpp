#include "quickanswer/QuickAnswerDeliverySession.h"

#include "foundation/URLError.h"
#include "history/HistoryStore.h"
#include "quickanswer/QuickAnswerRouteBlockedError.h"
#include "runtime/Clock.h"

#include <algorithm>

namespace ostrel {

QuickAnswerDeliverySession::QuickAnswerDeliverySession(QUuid itemID, std::shared_ptr<HistoryStore> historyStore,
                                                       QuickAnswerDeliveryRecord record)
    : itemID(itemID), historyStore(std::move(historyStore)), record(std::move(record)) {}

void QuickAnswerDeliverySession::recordEvent(QuickAnswerDeliveryRecord::Event event) {
    const QuickAnswerDeliveryRecord before = record;
    record.apply(event, Clock::shared().now());
    if (!(record == before)) checkpoint();
}

void QuickAnswerDeliverySession::checkpoint() {
    if (!historyStore) return;
    const QList<HistoryItem> items = historyStore->items.get();
    const auto item = std::find_if(items.cbegin(), items.cend(), [&](const HistoryItem& i) { return i.id == itemID; });
    if (item == items.cend() || !item->quickAnswerDelivery || item->quickAnswerDelivery->attemptID != record.attemptID)
        return;
    if (QuickAnswerDeliveryRecord::isFinal(item->quickAnswerDelivery->stage)) return;
    historyStore->recordQuickAnswerDelivery(itemID, record, partialAnswer);
    lastCheckpoint = Clock::shared().now();
    if (onChange) onChange(record);
}

void QuickAnswerDeliverySession::updatePartialAnswer(const QString& text, const QDateTime& at) {
    if (QuickAnswerDeliveryRecord::isFinal(record.stage)) return;
    partialAnswer = text;
    if (!text.isEmpty() && record.stage != QuickAnswerDeliveryRecord::Stage::answering) {
        record.apply(QuickAnswerDeliveryRecord::Event::answering, at);
        checkpoint();
        return;
    }
    if (!lastCheckpoint || lastCheckpoint->msecsTo(at) >= 1000) checkpoint();
}

QList<QuickAnswerDeliveryAttempt> QuickAnswerDeliverySession::storedAttempts() const {
    if (!historyStore) return {};
    for (const HistoryItem& item : historyStore->items.get())
        if (item.id == itemID) return item.quickAnswerDeliveryAttempts.value_or(QList<QuickAnswerDeliveryAttempt>());
    return {};
}

bool QuickAnswerDeliverySession::recordTransportError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const QuickAnswerRouteBlockedError&) {
        return false;
    } catch (const URLError& e) {
        switch (e.code()) {
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return true;
    }
}

} // namespace ostrel
