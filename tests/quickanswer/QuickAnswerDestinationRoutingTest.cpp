#include "quickanswer/QuickAnswerDestinationCoordinator.h"

#include "foundation/AppLogger.h"
#include "providers/QuickAnswerModelSelection.h"
#include "quickanswer/QuickAnswerAttentionController.h"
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
        coordinator().startProviderConversation = nullptr;
        coordinator().resumeConversation = nullptr;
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

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    QStringList hints;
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

TEST_F(QuickAnswerDestinationRoutingTest, StartingAProviderNeedsItsStoredModel) {
    EXPECT_FALSE(dispatch(QuickAnswerDestination::newConversation(P::claudeCode)));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::providerNotConfigured(P::claudeCode));
    EXPECT_FALSE(coordinator().blockedConversationID) << "no conversation was current";
    coordinator().showRouteBlockedHint();
    EXPECT_EQ(hints.last(), "Choose a Claude Code model in Settings first.");

    QuickAnswerModelSelection{P::codex, "gpt-5", "GPT-5", std::nullopt}.save(*defaults);
    coordinator().resetSelection();
    int started = 0;
    coordinator().startProviderConversation = [&](P provider) {
        EXPECT_EQ(provider, P::codex);
        return ++started == 1;
    };
    EXPECT_TRUE(dispatch(QuickAnswerDestination::newConversation(P::codex)));
    EXPECT_FALSE(coordinator().lastRouteBlock);
    coordinator().resetSelection();
    EXPECT_FALSE(dispatch(QuickAnswerDestination::newConversation(P::codex))) << "the switch was refused";
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationUnavailable());
}

TEST_F(QuickAnswerDestinationRoutingTest, AListedConversationResumesThroughTheDirectory) {
    QuickAnswerDestinationEntry row;
    row.conversationGroupID = "g";
    row.providerID = P::codex;
    row.providerSessionID = "thread";
    row.availability = QuickAnswerDestinationAvailability::resumable;
    coordinator().entries.set({row});
    QStringList resumed;
    coordinator().resumeConversation = [&](const QString& group, P) {
        resumed << group;
        return true;
    };
    EXPECT_TRUE(dispatch(QuickAnswerDestination::existing("g", P::codex)));
    EXPECT_EQ(resumed, QStringList{"g"});

    coordinator().resetSelection();
    row.availability = QuickAnswerDestinationAvailability::busy;
    coordinator().entries.set({row});
    EXPECT_FALSE(dispatch(QuickAnswerDestination::existing("g", P::codex)));
    EXPECT_EQ(coordinator().lastRouteBlock, QuickAnswerRouteBlock::conversationBusy(P::codex));
    EXPECT_EQ(resumed.size(), 1);
}

} // namespace
} // namespace ostrel::test
