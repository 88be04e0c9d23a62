#include "quickanswer/QuickAnswerDeliverySession.h"

#include "foundation/URLError.h"
#include "history/HistoryStore.h"
#include "providers/CodexAppServerBridge.h"
#include "providers/CursorAgentSupport.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "quickanswer/ClaudeCodeSupport.h"
#include "quickanswer/QuickAnswerDispatchPreparer.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

namespace {

std::optional<HistoryItem> findItem(const HistoryStore& store, const QUuid& id) {
    const QList<HistoryItem> items = store.items.get();
    const auto it = std::find_if(items.cbegin(), items.cend(), [&](const HistoryItem& item) { return item.id == id; });
    if (it == items.cend()) return std::nullopt;
    return *it;
}

// Decoded image bytes as they are, under `name`; undecodable text gives no file.
std::optional<QString> addImage(QList<HistoryStore::ItemFile>& files, const std::optional<QString>& base64,
                                const QString& name) {
    if (!base64) return std::nullopt;
    std::optional<QByteArray> bytes = decodeBase64Strict(*base64);
    if (!bytes) return std::nullopt;
    files.append({name, std::move(*bytes), std::nullopt});
    return name;
}

} // namespace

QuickAnswerDeliverySession::QuickAnswerDeliverySession(QUuid itemID, std::shared_ptr<HistoryStore> historyStore,
                                                       QuickAnswerDeliveryRecord record)
    : itemID(itemID), historyStore(std::move(historyStore)), record(std::move(record)) {}

std::shared_ptr<QuickAnswerDeliverySession> QuickAnswerDeliverySession::begin(
    std::shared_ptr<HistoryStore> historyStore, const QString& conversationID, const QString& turnID,
    const QuickAnswerConversationViewModel* viewModel, const std::optional<QuickAnswerModelSelection>& selection,
    const std::optional<QAContext>& context, const QByteArray& audio, std::optional<double> duration) {
    assertMainThread();
    const QDateTime now = Clock::shared().now();
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, QString(), now);
    QList<HistoryStore::ItemFile> files{{QStringLiteral("audio.wav"), audio, std::nullopt}};
    item.audioFilePath = QStringLiteral("audio.wav");
    item.duration = duration;
    if (context) {
        item.selectedText = context->selectedText;
        item.url = context->browserURL ? context->browserURL : context->documentURL;
        item.windowTitle = context->windowTitle;
        if (!context->roiImages.isEmpty())
            item.roiImagePath = addImage(files, context->roiImages.first(), QStringLiteral("roi.jpg"));
        item.windowScreenshotPath = addImage(files, context->windowScreenshot, QStringLiteral("window.jpg"));
    }
    // Written on the history's queue, whose index names them only once they are on disk; one that
    // fails is dropped from the item there.
    historyStore->writeItemFiles(item.id, std::move(files));
    QuickAnswerDeliveryRecord record =
        QuickAnswerDeliveryRecord::make(turnID, makeDeliveryDestination(conversationID, viewModel, selection), now);
    // The record is in the item before its first save: a crash cannot leave the item without
    // one, showing a status nothing will ever close.
    item.quickAnswerDelivery = record;
    item.quickAnswerStatus = quickAnswerStatus(record.stage);
    historyStore->addItem(item);
    return std::make_shared<QuickAnswerDeliverySession>(item.id, std::move(historyStore), std::move(record));
}

void QuickAnswerDeliverySession::recordEvent(const QuickAnswerDeliveryRecord::Event& event) {
    const QuickAnswerDeliveryRecord before = record;
    record.apply(event, Clock::shared().now());
    if (!(record == before)) checkpoint();
}

bool QuickAnswerDeliverySession::ownsActiveStoredRecord() const {
    if (!historyStore) return false;
    const std::optional<HistoryItem> item = findItem(*historyStore, itemID);
    return item && item->quickAnswerDelivery && item->quickAnswerDelivery->attemptID == record.attemptID &&
           !QuickAnswerDeliveryRecord::isTerminal(item->quickAnswerDelivery->stage);
}

QList<QuickAnswerDeliveryAttempt> QuickAnswerDeliverySession::storedAttempts() const {
    if (!historyStore) return {};
    const std::optional<HistoryItem> item = findItem(*historyStore, itemID);
    if (!item || !item->quickAnswerDeliveryAttempts) return {};
    return *item->quickAnswerDeliveryAttempts;
}

void QuickAnswerDeliverySession::checkpoint() {
    if (!ownsActiveStoredRecord()) return;
    historyStore->recordQuickAnswerDelivery(itemID, record, partialAnswer);
    lastCheckpoint = Clock::shared().now();
    if (onChange) onChange(record);
}

void QuickAnswerDeliverySession::updatePartialAnswer(const QString& text, const QDateTime& at) {
    if (QuickAnswerDeliveryRecord::isTerminal(record.stage)) return;
    partialAnswer = text;
    if (!text.isEmpty() && record.stage != QuickAnswerDeliveryRecord::Stage::answering) {
        record.apply(QuickAnswerDeliveryRecord::Event::answering(), at);
        checkpoint();
        return;
    }
    if (!lastCheckpoint.isValid() || lastCheckpoint.msecsTo(at) >= 1000) checkpoint();
}

void QuickAnswerDeliverySession::cancelTranscribingRecord(HistoryStore& store, const QString& turnID) {
    const QList<HistoryItem> items = store.items.get();
    for (const HistoryItem& item : items) {
        if (!item.quickAnswerDelivery) continue;
        const QuickAnswerDeliveryRecord& stored = *item.quickAnswerDelivery;
        if (stored.turnID != turnID || stored.ownerRuntimeID != QuickAnswerDeliveryRecord::currentRuntimeID() ||
            stored.stage != QuickAnswerDeliveryRecord::Stage::transcribing)
            continue;
        QuickAnswerDeliveryRecord cancelled = stored;
        cancelled.apply(QuickAnswerDeliveryRecord::Event::cancelled(), Clock::shared().now());
        store.recordQuickAnswerDelivery(item.id, cancelled, std::nullopt);
        return;
    }
}

bool QuickAnswerDeliverySession::isDeliveryUncertain(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const QuickAnswerRouteBlockedError&) {
        return false;
    } catch (const CodexAppServerError& e) {
        // A server that went away or garbled its answer may have started the turn first.
        using K = CodexAppServerError::Kind;
        return e.kind() == K::serverExited || e.kind() == K::requestTimedOut || e.kind() == K::protocolFailure;
    } catch (const CursorACPError& e) {
        using K = CursorACPError::Kind;
        return e.kind() == K::processExited || e.kind() == K::requestTimedOut || e.kind() == K::protocolFailure;
    } catch (const ClaudeCodeSessionError& e) {
        using K = ClaudeCodeSessionError::Kind;
        return e.kind() == K::processExited || e.kind() == K::requestTimedOut || e.kind() == K::protocolFailure;
    } catch (const URLError& e) {
        switch (e.code()) {
        case QNetworkReply::TimeoutError:                 // timed out
        case QNetworkReply::RemoteHostClosedError:        // connection lost
        case QNetworkReply::TemporaryNetworkFailureError: // not connected
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return true;
    }
}

QuickAnswerFailureRecord QuickAnswerDeliverySession::failureRecord(const std::exception_ptr& error,
                                                                   const std::optional<QString>& message) {
    QuickAnswerFailureRecord record = QuickAnswerFailureRecord::make(error, message, Clock::shared().now());
    record.operation = timedOutOperation(error);
    return record;
}

std::optional<QString> QuickAnswerDeliverySession::timedOutOperation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CursorACPError& e) {
        if (e.kind() == CursorACPError::Kind::requestTimedOut && !e.payload().isEmpty()) return e.payload();
    } catch (const CodexAppServerError& e) {
        if (e.kind() == CodexAppServerError::Kind::requestTimedOut && !e.payload().isEmpty()) return e.payload();
    } catch (const ClaudeCodeSessionError& e) {
        if (e.kind() == ClaudeCodeSessionError::Kind::requestTimedOut && !e.payload().isEmpty()) return e.payload();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace ostrel
