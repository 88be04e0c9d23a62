#include "dictation/DictalineMaterialPublisher.h"

#include "support/backend/ManualMaterialEventSender.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ostrel;

namespace {

using Request = DictalineMaterialEventRequest;
using Response = DictalineMaterialEventResponse;

using ManualSender = test::ManualMaterialEventSender;

Request event(const QString& session, const QString& material, std::optional<double> captured,
              std::optional<double> available = std::nullopt, bool withText = true) {
    Request e;
    e.sessionID = session;
    e.materialID = material;
    e.capturedAt = QStringLiteral("2024-01-01T00:00:00.000Z");
    e.capturedAtOffsetSec = captured;
    e.availableAtOffsetSec = available;
    if (withText) {
        const auto metadata = DictalineSelectedTextPayloadMetadata::statistics(QStringLiteral("text"));
        e.selectedText = DictalineSelectedTextPayload{QStringLiteral("text"), metadata};
        // A payload unlike the selected text, so a rebuilt one shows.
        e.payload = DictalineMaterialEventPayload{QStringLiteral("stale"), std::nullopt};
    }
    return e;
}

Response analysed(std::optional<QString> materialID, QString summary) {
    Response r;
    r.materialID = std::move(materialID);
    r.summary = std::move(summary);
    return r;
}

class DictalineMaterialPublisherTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualSender> sender = std::make_shared<ManualSender>();
    DictalineMaterialEventQueue queue{sender, 0, DictalineMaterialEventUploadPolicy{}};
    DictalineMaterialPublisher publisher{&queue, sender};

    QStringList sentIDs() const {
        QStringList ids;
        for (const auto& c : sender->calls) ids << c->event.materialID;
        return ids;
    }
};

} // namespace

TEST_F(DictalineMaterialPublisherTest, SendsOneAfterAnotherInReplayOrder) {
    const QList<Request> events = {event("OLD", "C", std::nullopt), event("OLD", "B", 2.0),
                                   event("OLD", "A", std::nullopt, 1.0), event("OLD", "D", 2.0)};
    auto run = test::startTask([&] { return publisher.publishReplay(events, QStringLiteral("NEW")); });
    const QStringList order = {"A", "B", "D", "C"};
    for (qsizetype i = 0; i < order.size(); ++i) {
        test::drainMain();
        // The next upload starts only after the previous reply.
        ASSERT_EQ(sender->calls.size(), std::size_t(i + 1));
        EXPECT_EQ(sender->calls.back()->event.materialID, order.at(i));
        if (i == 1)
            sender->fail(std::size_t(i));
        else
            sender->answer(std::size_t(i), analysed(std::nullopt, order.at(i)));
    }
    ASSERT_TRUE(run->waitFinished());
    ASSERT_TRUE(run->value);
    EXPECT_EQ(run->value->keys().size(), 3);
    EXPECT_FALSE(run->value->contains("B")) << "a failed upload leaves no descriptor";
    EXPECT_EQ(run->value->value("D").summary, QStringLiteral("D"));
}

TEST_F(DictalineMaterialPublisherTest, ReaddressesEventsOfAnotherSession) {
    const Request own = event("NEW", "A", 1.0);
    const Request other = event("OLD", "B", 2.0);
    const Request bare = event("OLD", "C", 3.0, std::nullopt, false);
    auto run = test::startTask([&] { return publisher.publishReplay({own, other, bare}, QStringLiteral("NEW")); });
    for (std::size_t i = 0; i < 3; ++i) {
        test::drainMain();
        ASSERT_EQ(sender->calls.size(), i + 1);
        sender->answer(i, i == 2 ? std::nullopt : std::optional(analysed(QStringLiteral("SAME"), QString::number(i))));
    }
    ASSERT_TRUE(run->waitFinished());
    EXPECT_EQ(sender->calls[0]->event, own) << "an event of the target session goes as it was";
    Request expected = other;
    expected.sessionID = QStringLiteral("NEW");
    expected.payload = DictalineMaterialEventPayload{QStringLiteral("text"), other.selectedText->metadata};
    EXPECT_EQ(sender->calls[1]->event, expected);
    EXPECT_EQ(sender->calls[2]->event.sessionID, QStringLiteral("NEW"));
    EXPECT_FALSE(sender->calls[2]->event.payload);
    // Keyed by the reply's own id: the later reply replaces the earlier one; no data, no entry.
    ASSERT_EQ(run->value->size(), 1);
    EXPECT_EQ(run->value->value("SAME").summary, QStringLiteral("1"));
}

TEST_F(DictalineMaterialPublisherTest, NothingToSendOrEverythingFails) {
    auto none = test::startTask([&] { return publisher.publishReplay({}, QStringLiteral("NEW")); });
    ASSERT_TRUE(none->waitFinished());
    EXPECT_TRUE(none->value->isEmpty());

    auto run = test::startTask([&] {
        return publisher.publishReplay({event("OLD", "A", 1.0), event("OLD", "B", 2.0)}, QStringLiteral("NEW"));
    });
    test::drainMain();
    sender->fail(0);
    sender->fail(1);
    ASSERT_TRUE(run->waitFinished());
    EXPECT_FALSE(run->error);
    EXPECT_TRUE(run->value->isEmpty());
}
