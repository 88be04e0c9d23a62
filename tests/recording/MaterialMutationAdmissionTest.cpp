// A spatial turn's material mutations: admitted in the order they were asked for, run through
// the barrier, refused after a cancel, and settled before the request reads the materials.

#include "recording/RecordingTestSupport.h"

#include "backend/DictalineMaterialEventQueue.h"
#include "runtime/AsyncChannel.h"
#include "support/runtime/AsyncTestSupport.h"

namespace ostrel {
namespace {

class MaterialMutationAdmissionTest : public test::RecordingFixture {
protected:
    class NoSender final : public DictalineMaterialEventSending {
    public:
        QCoro::Task<std::optional<DictalineMaterialEventResponse>>
        sendMaterialEvent(DictalineMaterialEventRequest) override {
            co_return std::nullopt;
        }
    };

    void SetUp() override {
        RecordingFixture::SetUp();
        installMaterialEventQueue(std::make_shared<NoSender>());
    }

    DictalineMaterialMutationBarrier::Operation op(const QString& name,
                                                   std::shared_ptr<AsyncChannel<bool>> gate = nullptr) {
        return [this, name, gate](DictalineMaterialMutationTicket,
                                  DictalineMaterialMutationBarrier::AdmissionCheck check) -> QCoro::Task<void> {
            if (gate) {
                auto wait = gate->next();
                co_await std::move(wait);
            }
            auto admitted = check();
            ran << name + (co_await std::move(admitted) ? QString() : QStringLiteral(" (refused)"));
        };
    }
    bool settle(const QString& session) {
        auto run = test::startTask([&] { return manager->settleMaterialMutations(session); });
        EXPECT_TRUE(run->waitFinished());
        return run->value.value_or(false);
    }

    QStringList ran;
    const QString session = QStringLiteral("S");
};

TEST_F(MaterialMutationAdmissionTest, MutationsReachTheBarrierInTheOrderAskedAndSettle) {
    const auto gate = std::make_shared<AsyncChannel<bool>>();
    // Asked for before the session's begin has even run: they still wait for it, in order.
    manager->beginDictalineMaterialMutations(session);
    manager->admitDictalineMaterialMutation(session, op("a", gate));
    manager->admitDictalineMaterialMutation(session, op("b"));
    manager->admitDictalineMaterialMutation(session, op("c"));
    test::drainMain();
    EXPECT_TRUE(ran.isEmpty());
    auto settled = test::startTask([&] { return manager->settleMaterialMutations(session); });
    test::drainMain();
    EXPECT_FALSE(settled->finished) << "the request waits for the mutation still running";
    gate->send(true);
    ASSERT_TRUE(settled->waitFinished());
    EXPECT_TRUE(*settled->value);
    EXPECT_EQ(ran, (QStringList{"a", "b", "c"}));

    // Closed: a late mutation is refused and never runs.
    manager->admitDictalineMaterialMutation(session, op("late"));
    test::drainMain();
    EXPECT_EQ(ran.size(), 3);
}

TEST_F(MaterialMutationAdmissionTest, ACancelledSessionRefusesItsMutations) {
    const auto gate = std::make_shared<AsyncChannel<bool>>();
    manager->beginDictalineMaterialMutations(session);
    manager->admitDictalineMaterialMutation(session, op("running", gate));
    test::drainMain();
    manager->admitDictalineMaterialMutation(session, op("queued"));
    manager->cancelDictalineMaterialMutations(session);
    gate->send(true);
    test::drainMain();
    EXPECT_EQ(ran, QStringList{"running (refused)"});
    EXPECT_FALSE(settle(session));
    manager->admitDictalineMaterialMutation(session, op("after"));
    test::drainMain();
    EXPECT_EQ(ran.size(), 1);

    // The next turn's session is not touched by the old one's cancel.
    const QString next = QStringLiteral("T");
    manager->beginDictalineMaterialMutations(next);
    manager->admitDictalineMaterialMutation(next, op("next"));
    test::drainMain();
    EXPECT_TRUE(settle(next));
    EXPECT_EQ(ran.last(), QStringLiteral("next"));
}

TEST_F(MaterialMutationAdmissionTest, ACancelBeforeTheBeginRunsLeavesTheSessionCancelled) {
    manager->beginDictalineMaterialMutations(session);
    manager->cancelDictalineMaterialMutations(session);
    test::drainMain();
    const auto state = manager->spatialAnnotations.dictalineMaterialMutationBarrier.state().session(session);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, DictalineMaterialMutationBarrierState::Phase::cancelled);
    manager->admitDictalineMaterialMutation(session, op("refused"));
    test::drainMain();
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_FALSE(settle(session));
}

} // namespace
} // namespace ostrel
