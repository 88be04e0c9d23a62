#include "quickanswer/QuickAnswerDestinationCoordinator.h"

#include "account/Namespace.h"
#include "foundation/AppLogger.h"
#include "history/HistoryStore.h"
#include "providers/QuickAnswerModelSelection.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using P = QuickAnswerProviderID;

class QuickAnswerDestinationRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_shared<UserDefaults>(dir.filePath("defaults.json"));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
        coordinator().showHint = [this](const QString& text, double duration) {
            hints << text;
            EXPECT_EQ(duration, 4.0);
        };
        coordinator().resetSelection();
    }
    void TearDown() override {
        // The shared coordinator outlives the test: no hook may keep pointing into it.
        coordinator().showHint = nullptr;
        coordinator().historyStoreProvider = nullptr;
        coordinator().resetSelection();
    }
    static QuickAnswerDestinationCoordinator& coordinator() { return QuickAnswerDestinationCoordinator::shared(); }
    // Gives the turn `destination` as its committed one (set directly: the menu's commit refuses
    // what is not offered now, while dispatch must also refuse what stopped being offered after the
    // commit), freezes it and validates it.
    bool dispatch(const QuickAnswerDestination& destination) {
        QuickAnswerDestinationSelectionState state = coordinator().state.get();
        state.committed = destination;
        coordinator().state.set(state);
        coordinator().freezeForSubmission();
        return coordinator().validateCommittedDestination(coordinator().state->turnToken,
                                                          coordinator().keyGeneration());
    }
    int blockedLogCount() const {
        AppLogger::shared().flush();
        int count = 0;
        const QDir logs(AppLogger::shared().logsDir());
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& line : file.readAll().split('\n'))
                if (QJsonDocument::fromJson(line).object().value("event") == QJsonValue("quickanswer_route_blocked"))
                    ++count;
        }
        return count;
    }

    // A current conversation with `turns` answered turns, of the store's preferred provider.
    std::shared_ptr<QAConversationSession> openCurrent(int turns = 0) {
        const auto session = ConversationStore::shared().openSession();
        for (int i = 0; i < turns; ++i)
            session->viewModel->appendTurn(QString::number(i), "q", std::make_shared<QAStreamViewModel>(), {},
                                           std::nullopt, false);
        session->viewModel->stopStreaming();
        // A question just captured in it, released and not yet sent.
        QuickAnswerAttentionController& attention = QuickAnswerAttentionController::shared();
        attention.setQAConversationID(session->id);
        attention.captureOwner = AttentionCaptureOwner::quickAnswer();
        attention.turnState = AttentionTurnState::stopped;
        return session;
    }
    std::shared_ptr<HistoryStore> useHistory() {
        auto store = std::make_shared<HistoryStore>(Namespace::preLoginInstall());
        coordinator().historyStoreProvider = [store] { return store; };
        coordinator().observe(store);
        return store;
    }
    static QString currentID() { return QuickAnswerAttentionController::shared().qaConversationID(); }
    static HistoryItem storedTurn(const QString& group, const QString& turn, double at,
                                  std::optional<QuickAnswerModelSelection> selection) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, "question " + turn,
                                             QDateTime::fromSecsSinceEpoch(qint64(1'700'000'000 + at), Qt::UTC));
        QuickAnswerDeliveryRecord::Destination destination;
        destination.providerID = selection ? selection->providerID : P::ostrelBackend;
        destination.selection = selection;
        destination.conversationID = group;
        destination.conversationGroupID = group;
        item.quickAnswerDelivery = QuickAnswerDeliveryRecord::make(turn, destination, item.timestamp);
        item.answer = "answer " + turn;
        return item;
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    QStringList hints;
    const QuickAnswerModelSelection codex{P::codex, "gpt-5", "GPT-5", std::nullopt};
};

TEST_F(QuickAnswerDestinationRoutingTest, ARefusedRouteIsRecordedLoggedOnceAndShown) {
    QuickAnswerAttentionController::shared().setQAConversationID("conv-1");
    EXPECT_FALSE(dispatch(QuickAnswerDestination::newConversation(P::ostrelBackend)));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::providerDisabled(P::ostrelBackend));
    EXPECT_EQ(coordinator().blockedConversationID, QStringLiteral("conv-1"));
    EXPECT_EQ(blockedLogCount(), 1);
    coordinator().showRouteBlockedHint();
    EXPECT_EQ(hints, QStringList{"Ostrel is switched off, so nothing was sent."});

    // A validation of an earlier round changes nothing.
    const QString stale = coordinator().state->turnToken;
    const quint64 generation = coordinator().keyGeneration();
    coordinator().resetSelection();
    coordinator().lastRouteBlock = QuickAnswerRouteBlock::conversationBusy(P::codex);
    EXPECT_FALSE(coordinator().validateCommittedDestination(stale, generation));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationBusy(P::codex));
    EXPECT_EQ(blockedLogCount(), 1);

    // A route that goes through clears the block but not its conversation; no hint follows.
    EXPECT_TRUE(dispatch(QuickAnswerDestination::automatic()));
    EXPECT_FALSE(coordinator().lastRouteBlock);
    EXPECT_EQ(coordinator().blockedConversationID, QStringLiteral("conv-1"));
    coordinator().showRouteBlockedHint();
    EXPECT_EQ(hints.size(), 1);
}

TEST_F(QuickAnswerDestinationRoutingTest, StartingAProviderNeedsItsStoredModelAndACurrentConversation) {
    EXPECT_FALSE(dispatch(QuickAnswerDestination::newConversation(P::claudeCode)));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::providerNotConfigured(P::claudeCode));
    EXPECT_FALSE(coordinator().blockedConversationID) << "no conversation was current";
    coordinator().showRouteBlockedHint();
    EXPECT_EQ(hints.last(), "Choose a Claude Code model in Settings first.");

    codex.save(*defaults);
    coordinator().resetSelection();
    EXPECT_FALSE(dispatch(QuickAnswerDestination::newConversation(P::codex)));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationUnavailable());
    EXPECT_EQ(blockedLogCount(), 2);
}

TEST_F(QuickAnswerDestinationRoutingTest, AnEmptyCurrentConversationTakesTheProviderInPlace) {
    codex.save(*defaults);
    const auto session = openCurrent();
    session->viewModel->switchProvider({P::claudeCode, "sonnet", "Sonnet", std::nullopt}, QuickAnswerModelMode::manual);
    EXPECT_TRUE(dispatch(QuickAnswerDestination::newConversation(P::codex)));
    EXPECT_EQ(currentID(), session->id) << "no new conversation was made";
    EXPECT_EQ(session->viewModel->modelSelection->providerID, P::codex);
    EXPECT_FALSE(coordinator().lastRouteBlock);
}

TEST_F(QuickAnswerDestinationRoutingTest, AConversationWithTurnsGivesWayToANewOneOfTheProvider) {
    codex.save(*defaults);
    const auto old = openCurrent(1);
    EXPECT_TRUE(dispatch(QuickAnswerDestination::newConversation(P::codex)));
    const auto current = ConversationStore::shared().active;
    ASSERT_TRUE(current);
    EXPECT_NE(current->id, old->id);
    EXPECT_EQ(currentID(), current->id);
    EXPECT_NE(current->groupId, old->groupId);
    EXPECT_EQ(current->viewModel->modelSelection.get(), codex);
    EXPECT_EQ(QuickAnswerAttentionController::shared().conversationViewModel(current->id), current->viewModel.get());
    EXPECT_EQ(old->state, QAConversationSession::State::closed);

    // A turn still running in the current conversation keeps it current.
    coordinator().resetSelection();
    current->viewModel->appendTurn("t", "q", std::make_shared<QAStreamViewModel>(), {}, std::nullopt, false);
    current->beginTurn("t2", QATurnHandle::Kind::live);
    EXPECT_FALSE(dispatch(QuickAnswerDestination::newConversation(P::codex)));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationUnavailable());
    EXPECT_EQ(currentID(), current->id);
}

TEST_F(QuickAnswerDestinationRoutingTest, AListedConversationIsRestoredFromItsHistoryAndBecomesCurrent) {
    auto store = useHistory();
    store->items.set(
        {storedTurn("g", "T2", 20, codex), storedTurn("other", "X", 15, codex), storedTurn("g", "T1", 10, codex)});
    int inputsAsked = 0;
    coordinator().conversationInputs = [&](const QList<HistoryItem>& items, const HistoryStore&) {
        ++inputsAsked;
        EXPECT_EQ(items.size(), 2);
        return std::pair{QList<QAAttentionHistoryMessage>{{"user", "question T1"}}, QList<QATurnRecord>{}};
    };
    openCurrent();

    QuickAnswerDestinationEntry row;
    row.conversationGroupID = "g";
    row.providerID = P::codex;
    row.providerSessionID = "thread";
    row.availability = QuickAnswerDestinationAvailability::resumable;
    coordinator().ownEntries = [row](const HistoryStore&) { return QList{row}; };

    // Restored with another provider than the route's: unavailable, nothing switched.
    const QString before = currentID();
    EXPECT_FALSE(coordinator().resumeConversation("g", P::claudeCode));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationUnavailable());
    EXPECT_EQ(currentID(), before);

    EXPECT_TRUE(dispatch(QuickAnswerDestination::existing("g", P::codex)));
    EXPECT_FALSE(coordinator().lastRouteBlock);
    const auto current = ConversationStore::shared().active;
    ASSERT_TRUE(current);
    EXPECT_EQ(current->groupId, "g");
    EXPECT_EQ(currentID(), current->id);
    EXPECT_EQ(QuickAnswerAttentionController::shared().history.size(), 1);
    QStringList turns;
    for (const auto& turn : current->viewModel->turns.get()) turns << turn.id;
    EXPECT_EQ(turns, (QStringList{"T1", "T2"}));

    // Already current with that provider: nothing is restored again.
    coordinator().resetSelection();
    EXPECT_TRUE(dispatch(QuickAnswerDestination::existing("g", P::codex)));
    EXPECT_EQ(ConversationStore::shared().active, current);
    EXPECT_EQ(inputsAsked, 1);
}

TEST_F(QuickAnswerDestinationRoutingTest, AnOutsideSessionWithoutHistoryIsAdoptedByANewConversation) {
    auto store = useHistory();
    openCurrent();
    QuickAnswerExternalSession outside{QuickAnswerExternalSession::Source::codex,
                                       "thread-9",
                                       "Refactor",
                                       dir.path(),
                                       QDateTime::currentDateTimeUtc(),
                                       codex,
                                       QuickAnswerDestinationAvailability::resumable};
    QuickAnswerDestinationEntry row;
    row.conversationGroupID = "ext";
    row.providerID = P::codex;
    row.availability = QuickAnswerDestinationAvailability::resumable;
    row.externalSession = outside;
    coordinator().entries.set({row});

    EXPECT_TRUE(coordinator().resumeConversation("ext", P::codex));
    const auto current = ConversationStore::shared().active;
    ASSERT_TRUE(current);
    EXPECT_EQ(current->groupId, "ext");
    EXPECT_EQ(current->viewModel->providerSessionID.get(), QStringLiteral("thread-9"));
    EXPECT_EQ(current->viewModel->modelMode.get(), QuickAnswerModelMode::manual);

    // An outside session of another provider, or one that is busy, is not taken.
    for (const auto& [provider, availability] :
         {std::pair{P::claudeCode, QuickAnswerDestinationAvailability::resumable},
          std::pair{P::codex, QuickAnswerDestinationAvailability::busy}}) {
        outside.availability = availability;
        row.externalSession = outside;
        row.conversationGroupID = "ext2";
        coordinator().entries.set({row});
        EXPECT_FALSE(coordinator().resumeConversation("ext2", provider));
        EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationUnavailable());
        EXPECT_EQ(ConversationStore::shared().active, current);
    }
}

TEST_F(QuickAnswerDestinationRoutingTest, AListedConversationThatIsBusyIsRefusedBeforeAnyRestore) {
    auto store = useHistory();
    QuickAnswerDestinationEntry row;
    row.conversationGroupID = "g";
    row.providerID = P::codex;
    row.providerSessionID = "thread";
    row.availability = QuickAnswerDestinationAvailability::busy;
    coordinator().ownEntries = [row](const HistoryStore&) { return QList{row}; };
    EXPECT_FALSE(dispatch(QuickAnswerDestination::existing("g", P::codex)));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationBusy(P::codex));
}

} // namespace
} // namespace ostrel::test
