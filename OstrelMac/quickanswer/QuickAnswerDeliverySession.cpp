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
