// The delivery feedback under an answer: which status it shows (live record, restored status,
// none while an agent reports progress), its colours, and the group of earlier attempts.

#include "UiTestSupport.h"

#include "history/QuickAnswerDeliveryRecord.h"
#include "providers/QuickAnswerProgress.h"
#include "quickanswer/QAStreamViewModel.h"
#include "support/runtime/TestSupport.h"
#include "ui/answers/QuickAnswerDeliveryFeedbackView.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Stage = QuickAnswerDeliveryRecord::Stage;

QuickAnswerDeliveryRecord record(Stage stage, std::optional<QuickAnswerFailureRecord> failure = std::nullopt) {
    QuickAnswerDeliveryRecord r;
    r.attemptID = QUuid::createUuid();
    r.startedAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    r.stage = stage;
    r.failure = std::move(failure);
    return r;
}

QuickAnswerFailureRecord failure(std::optional<QString> message, std::optional<QString> operation) {
    QuickAnswerFailureRecord f;
    f.message = std::move(message);
    f.operation = std::move(operation);
    return f;
}

// The colour of the status line (the first label of the status block).
QColor statusColour(const QuickAnswerDeliveryFeedbackView& view) {
    for (QWidget* block : view.findChildren<QWidget*>(u"deliveryStatus"_s))
        if (block->isVisibleTo(&view))
            if (auto* first = block->findChild<QLabel*>()) return first->palette().color(QPalette::WindowText);
    return {};
}

TEST(QuickAnswerDeliveryFeedbackView, TheStatusComesFromTheLiveRecordElseTheRestoredOne) {
    Loc::shared().language = Loc::kEnglish;
    const QColor amber(245, 158, 11);
    const QColor slate(100, 116, 139);
    const struct {
        const char* name;
        bool progress;
        std::optional<QuickAnswerDeliveryRecord> live;
        std::optional<QString> restoredKey;
        QStringList lines;
        QColor colour;
    } cases[] = {
        {"failed with a message",
         false,
         record(Stage::failed, failure(u"The agent stopped."_s, std::nullopt)),
         std::nullopt,
         {u"Failed"_s, u"The agent stopped."_s},
         amber},
        {"completed hides the restored status", false, record(Stage::completed), u"qa.delivery.failed"_s, {}, {}},
        {"answering", false, record(Stage::answering), std::nullopt, {}, {}},
        {"restored completed", false, std::nullopt, u"qa.delivery.completed"_s, {u"Completed"_s}, slate},
        {"restored unconfirmed", false, std::nullopt, u"qa.delivery.unconfirmed"_s, {u"Delivery unconfirmed"_s}, amber},
        {"unknown restored key", false, std::nullopt, u"qa.delivery.nonsense"_s, {u"qa.delivery.nonsense"_s}, amber},
        {"operation only",
         false,
         record(Stage::interrupted, failure(std::nullopt, u"turn/start"_s)),
         std::nullopt,
         {u"Interrupted"_s, u"turn/start"_s},
         amber},
        {"agent progress hides it", true, record(Stage::failed, failure(u"x"_s, std::nullopt)), std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = std::make_shared<QAStreamViewModel>();
        if (c.progress) stream->providerProgress.set(QuickAnswerProgress{});
        stream->deliveryRecord.set(c.live);
        stream->restoredDeliveryStatusKey.set(c.restoredKey);
        QuickAnswerDeliveryFeedbackView view(stream);
        EXPECT_EQ(view.statusLines(), c.lines);
        if (c.colour.isValid()) {
            EXPECT_EQ(statusColour(view), c.colour);
        }
    }
}

TEST(QuickAnswerDeliveryFeedbackView, EarlierAttemptsAreCountedAndListedWhenOpened) {
    Loc::shared().language = Loc::kEnglish;
    auto stream = std::make_shared<QAStreamViewModel>();
    QuickAnswerDeliveryFeedbackView view(stream);
    EXPECT_TRUE(view.attemptsLabel().isEmpty());

    // Added later: the view follows the model.
    stream->providerProgress.set(QuickAnswerProgress{});
    stream->previousDeliveryAttempts.set({
        {record(Stage::answering), u"partial words"_s, u"first try"_s},
        {record(Stage::completed), u""_s, u""_s},
        {record(Stage::failed, failure(u"Lost"_s, std::nullopt)), std::nullopt, std::nullopt},
    });
    EXPECT_EQ(view.attemptsLabel(), u"Earlier attempts: 3"_s);
    EXPECT_TRUE(view.findChildren<QWidget*>(u"attempt"_s).isEmpty()); // starts collapsed
    view.setAttemptsExpanded(true);
    QList<QWidget*> rows;
    for (QWidget* row : view.findChildren<QWidget*>(u"attempt"_s))
        if (row->isVisibleTo(&view) || !row->isHidden()) rows << row;
    ASSERT_EQ(rows.size(), 3);
    const auto texts = [](QWidget* row) {
        QStringList out;
        for (QLabel* l : row->findChildren<QLabel*>()) out << l->text();
        return out;
    };
    EXPECT_TRUE(texts(rows[0]).contains(u"first try"_s));
    EXPECT_TRUE(texts(rows[0]).contains(u"Answering"_s));
    EXPECT_TRUE(texts(rows[0]).contains(u"partial words"_s));
    EXPECT_EQ(texts(rows[1]).size(), 2); // time and "Completed": empty question and answer leave no line
    EXPECT_TRUE(texts(rows[2]).contains(u"Lost"_s));
}

} // namespace
} // namespace ostrel
