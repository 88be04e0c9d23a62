#include "quickanswer/QuickAnswerDeliverySession.h"

#include "account/Namespace.h"
#include "account/StateFileWriter.h"
#include "foundation/URLError.h"
#include "history/HistoryStore.h"
#include "providers/CodexAppServerBridge.h"
#include "providers/CursorAgentSupport.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "quickanswer/ClaudeCodeSupport.h"
#include "quickanswer/QAStreamViewModel.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using Event = QuickAnswerDeliveryRecord::Event;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
using Stage = QuickAnswerDeliveryRecord::Stage;

class QuickAnswerDeliverySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<Clock>(clock);
        defaults = std::make_shared<UserDefaults>(dir.filePath("defaults.json"));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
        AppPaths::setTestRoot(dir.path());
        store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()), nullptr, &writer, clock.get(),
                                               defaults.get());
    }
    void TearDown() override {
        store.reset();
        drainMain();
    }

    HistoryItem stored(const QUuid& id) const {
        for (const HistoryItem& item : store->items.get())
            if (item.id == id) return item;
        ADD_FAILURE() << "no item";
        return {};
    }
    std::shared_ptr<QuickAnswerDeliverySession> begin(const std::optional<QAContext>& context = std::nullopt,
                                                      const QByteArray& audio = "RIFF") {
        return QuickAnswerDeliverySession::begin(store, "conv", "turn-1", nullptr, std::nullopt, context, audio, 2.5);
    }
    QString mediaFile(const QUuid& id, const QString& name) const { return store->itemFolder(id) + u'/' + name; }
    void advance(double seconds) { clock->advance(Clock::fromSeconds(seconds)); }

    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<UserDefaults> defaults;
    DiskStateFileWriter writer;
    std::shared_ptr<HistoryStore> store;
};

TEST_F(QuickAnswerDeliverySessionTest, BeginSavesTheItemOnceWithItsFirstRecordAndMedia) {
    QAContext context;
    context.selectedText = "selected";
    context.documentURL = "file:///doc.pdf";
    context.windowTitle = "Doc";
    context.roiImages = {QString::fromLatin1(QByteArray("first").toBase64()),
                         QString::fromLatin1(QByteArray("second").toBase64())};
    context.windowScreenshot = "not base64!\n";
    const auto session = begin(context);
    ASSERT_TRUE(store->flushIndex());

    // What a crash right now would leave: the index read back holds the record.
    const auto reloaded = std::make_shared<HistoryStore>(store->ns(), nullptr, &writer, clock.get(), defaults.get());
    ASSERT_EQ(reloaded->items->size(), 1);
    const HistoryItem item = reloaded->items->first();
    EXPECT_EQ(item.id, session->itemID);
    EXPECT_EQ(item.type, HistoryItem::ItemType::qa);
    EXPECT_EQ(item.text, QString());
    EXPECT_EQ(item.duration, 2.5);
    EXPECT_EQ(item.quickAnswerStatus, QuickAnswerHistoryStatus::inProgress);
    ASSERT_TRUE(item.quickAnswerDelivery);
    EXPECT_EQ(item.quickAnswerDelivery, session->record) << "this run's record is left open on load";
    EXPECT_EQ(session->record.stage, Stage::transcribing);
    EXPECT_EQ(session->record.turnID, QStringLiteral("turn-1"));
    EXPECT_EQ(session->record.destination.conversationID, QStringLiteral("conv"));
    EXPECT_EQ(session->record.destination.providerID, QuickAnswerProviderID::ostrelBackend);
    EXPECT_EQ(stored(session->itemID).quickAnswerDelivery, session->record);

    EXPECT_EQ(item.url, QStringLiteral("file:///doc.pdf")) << "no browser URL: the document's";
    EXPECT_EQ(item.selectedText, QStringLiteral("selected"));
    EXPECT_EQ(item.windowTitle, QStringLiteral("Doc"));
    EXPECT_EQ(item.audioFilePath, QStringLiteral("audio.wav"));
    EXPECT_EQ(readFile(mediaFile(item.id, "audio.wav")), QByteArray("RIFF"));
    EXPECT_EQ(item.roiImagePath, QStringLiteral("roi.jpg"));
    EXPECT_EQ(readFile(mediaFile(item.id, "roi.jpg")), QByteArray("first")) << "only the first region, as it is";
    EXPECT_FALSE(item.windowScreenshotPath) << "undecodable text writes no image";
    EXPECT_FALSE(QFile::exists(mediaFile(item.id, "window.jpg")));
}

TEST_F(QuickAnswerDeliverySessionTest, BeginWithoutContextOrWritableFolderStillMakesTheTurn) {
    // A file where the item's folder would go makes every media write fail.
    QDir(store->historyBaseDir()).removeRecursively();
    writeFile(store->historyBaseDir(), "not a folder");
    const auto session = begin();
    store->flushIndex(); // the queue finds the files cannot be written
    drainMain();
    const HistoryItem item = stored(session->itemID);
    EXPECT_FALSE(item.audioFilePath);
    EXPECT_FALSE(item.url);
    EXPECT_FALSE(item.windowTitle);
    EXPECT_FALSE(item.selectedText);
    EXPECT_FALSE(item.roiImagePath);
    ASSERT_TRUE(item.quickAnswerDelivery);
    EXPECT_EQ(item.quickAnswerDelivery->attemptID, session->record.attemptID);
}

TEST_F(QuickAnswerDeliverySessionTest, StreamedTextIsCheckpointedAtMostOnceASecondOnTheClock) {
    const auto session = begin();
    int writes = 0;
    session->onChange = [&](const QuickAnswerDeliveryRecord&) { ++writes; };
    session->recordEvent(Event::prepared(session->record.destination));
    session->recordEvent(Event::submissionStarted());
    EXPECT_EQ(writes, 2);

    session->updatePartialAnswer("", clock->now());
    EXPECT_EQ(session->record.stage, Stage::submitting) << "empty text is no answer";
    session->updatePartialAnswer("He", clock->now());
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(stored(session->itemID).quickAnswerDelivery->stage, Stage::answering);
    EXPECT_EQ(stored(session->itemID).answer, QStringLiteral("He"));

    advance(0.5);
    session->updatePartialAnswer("Hello", clock->now());
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(session->partialAnswer, QStringLiteral("Hello"));
    EXPECT_EQ(stored(session->itemID).answer, QStringLiteral("He"));
    advance(0.5);
    session->updatePartialAnswer("Hello, w", clock->now());
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(stored(session->itemID).answer, QStringLiteral("Hello, w"));

    session->recordEvent(Event::completed());
    EXPECT_EQ(writes, 5);
    const HistoryItem done = stored(session->itemID);
    EXPECT_EQ(done.quickAnswerStatus, QuickAnswerHistoryStatus::completed);

    // After the end nothing more reaches the item.
    advance(5);
    session->updatePartialAnswer("Hello, world", clock->now());
    session->recordEvent(Event::failed({}, true));
    session->checkpoint();
    EXPECT_EQ(writes, 5);
    EXPECT_EQ(stored(session->itemID).answer, QStringLiteral("Hello, w"));
    EXPECT_EQ(stored(session->itemID).quickAnswerDelivery, done.quickAnswerDelivery);
}

TEST_F(QuickAnswerDeliverySessionTest, TheAnswerModelsChunksReachTheItem) {
    QAStreamViewModel model;
    model.deliverySession = begin();
    model.appendChunk("Hel");
    advance(0.2);
    model.appendChunk("lo");
    const HistoryItem item = stored(model.deliverySession->itemID);
    EXPECT_EQ(item.quickAnswerDelivery->stage, Stage::answering);
    EXPECT_EQ(item.answer, QStringLiteral("Hel"));
    EXPECT_EQ(model.deliverySession->partialAnswer, QStringLiteral("Hello"));
}

TEST_F(QuickAnswerDeliverySessionTest, ANewerAttemptOnTheItemStopsTheOldSession) {
    const auto old = begin();
    old->updatePartialAnswer("partial", clock->now());
    QuickAnswerDeliveryRecord retry = QuickAnswerDeliveryRecord::make("turn-2", {}, clock->now());
    ASSERT_TRUE(store->recordQuickAnswerDelivery(old->itemID, retry, std::nullopt));
    QuickAnswerDeliverySession fresh(old->itemID, store, retry);

    EXPECT_FALSE(old->ownsActiveStoredRecord());
    advance(2);
    old->updatePartialAnswer("partial and more", clock->now());
    old->recordEvent(Event::completed());
    const HistoryItem item = stored(old->itemID);
    EXPECT_EQ(item.quickAnswerDelivery->attemptID, retry.attemptID);
    EXPECT_EQ(item.answer, QStringLiteral("partial"));
    ASSERT_EQ(fresh.storedAttempts().size(), 1);
    EXPECT_EQ(fresh.storedAttempts().first().delivery.stage, Stage::answering);
    EXPECT_EQ(fresh.storedAttempts().first().partialAnswer, QStringLiteral("partial"));
    EXPECT_TRUE(fresh.ownsActiveStoredRecord());
}

TEST_F(QuickAnswerDeliverySessionTest, AnAbandonedRecordingCancelsOnlyItsOwnTranscribingRecord) {
    const auto mine = begin();
    const auto sent = QuickAnswerDeliverySession::begin(store, "conv", "turn-sent", nullptr, std::nullopt, std::nullopt,
                                                        "RIFF", std::nullopt);
    sent->recordEvent(Event::submissionStarted());
    HistoryItem otherRun = HistoryItem::make(HistoryItem::ItemType::qa, "", clock->now());
    QuickAnswerDeliveryRecord foreign = QuickAnswerDeliveryRecord::make("turn-1", {}, clock->now());
    foreign.ownerRuntimeID = QUuid::createUuid();
    otherRun.quickAnswerDelivery = foreign;
    store->addItem(otherRun);

    QuickAnswerDeliverySession::cancelTranscribingRecord(*store, "turn-sent");
    EXPECT_EQ(stored(sent->itemID).quickAnswerDelivery->stage, Stage::submitting) << "past transcribing";
    QuickAnswerDeliverySession::cancelTranscribingRecord(*store, "turn-1");
    EXPECT_EQ(stored(mine->itemID).quickAnswerDelivery->stage, Stage::cancelled);
    EXPECT_EQ(stored(mine->itemID).quickAnswerStatus, QuickAnswerHistoryStatus::cancelled);
    EXPECT_EQ(stored(otherRun.id).quickAnswerDelivery, foreign) << "another run's record";
}

TEST_F(QuickAnswerDeliverySessionTest, DeliveryUncertaintyByError) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool uncertain;
    };
    const Case cases[] = {
        {"time-out", std::make_exception_ptr(URLError(QNetworkReply::TimeoutError)), true},
        {"connection lost", std::make_exception_ptr(URLError(QNetworkReply::RemoteHostClosedError)), true},
        {"not connected", std::make_exception_ptr(URLError(QNetworkReply::TemporaryNetworkFailureError)), true},
        {"refused host", std::make_exception_ptr(URLError(QNetworkReply::HostNotFoundError)), false},
        {"blocked route",
         std::make_exception_ptr(QuickAnswerRouteBlockedError(QuickAnswerRouteBlock::conversationUnavailable())),
         false},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), true},
        {"codex exited", std::make_exception_ptr(CodexAppServerError::serverExited(1)), true},
        {"codex timed out", std::make_exception_ptr(CodexAppServerError::requestTimedOut(QStringLiteral("turn/start"))),
         true},
        {"codex garbled", std::make_exception_ptr(CodexAppServerError::protocolFailure(QStringLiteral("x"))), true},
        {"codex turn failed", std::make_exception_ptr(CodexAppServerError::turnFailed(QStringLiteral("x"))), false},
        {"codex signed out", std::make_exception_ptr(CodexAppServerError::notSignedIn()), false},
        {"claude exited", std::make_exception_ptr(ClaudeCodeSessionError::processExited(1)), true},
        {"claude garbled", std::make_exception_ptr(ClaudeCodeSessionError::protocolFailure(QStringLiteral("x"))), true},
        {"claude turn failed", std::make_exception_ptr(ClaudeCodeSessionError::turnFailed(QStringLiteral("x"))), false},
        {"cursor exited", std::make_exception_ptr(CursorACPError::processExited(1)), true},
        {"cursor timed out", std::make_exception_ptr(CursorACPError::requestTimedOut("session/prompt")), true},
        {"cursor turn failed", std::make_exception_ptr(CursorACPError::turnFailed("refusal")), false},
        {"cursor not installed", std::make_exception_ptr(CursorACPError::of(CursorACPError::Kind::notInstalled)),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuickAnswerDeliverySession::isDeliveryUncertain(c.error), c.uncertain) << c.name;

    const QuickAnswerFailureRecord cancelled =
        QuickAnswerDeliverySession::failureRecord(std::make_exception_ptr(CancellationError()), std::nullopt);
    EXPECT_FALSE(cancelled.endpoint);
    EXPECT_FALSE(cancelled.httpStatus);
    EXPECT_FALSE(cancelled.supportID);
    EXPECT_EQ(cancelled.occurredAt, clock->now());
    EXPECT_FALSE(cancelled.operation);
    EXPECT_EQ(QuickAnswerDeliverySession::failureRecord(
                  std::make_exception_ptr(CursorACPError::requestTimedOut("session/prompt")), std::nullopt)
                  .operation,
              QStringLiteral("session/prompt"));
    EXPECT_EQ(
        QuickAnswerDeliverySession::failureRecord(
            std::make_exception_ptr(CodexAppServerError::requestTimedOut(QStringLiteral("turn/start"))), std::nullopt)
            .operation,
        QStringLiteral("turn/start"));
}

} // namespace
} // namespace ostrel::test
