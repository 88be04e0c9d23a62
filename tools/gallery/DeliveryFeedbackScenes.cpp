// The delivery feedback line under an answer: a failed delivery with its message and operation,
// and the earlier attempts of a question opened.

#include "Gallery.h"

#include "history/QuickAnswerDeliveryRecord.h"
#include "quickanswer/QAStreamViewModel.h"
#include "ui/answers/QuickAnswerDeliveryFeedbackView.h"

#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

using DeliveryStage = QuickAnswerDeliveryRecord::Stage;

QuickAnswerDeliveryRecord record(DeliveryStage stage, std::optional<QString> message = std::nullopt,
                                 std::optional<QString> operation = std::nullopt) {
    QuickAnswerDeliveryRecord r;
    r.attemptID = QUuid::createUuid();
    r.startedAt = QDateTime::fromSecsSinceEpoch(1798790400, Qt::UTC);
    r.stage = stage;
    if (message || operation) {
        QuickAnswerFailureRecord failure;
        failure.message = std::move(message);
        failure.operation = std::move(operation);
        r.failure = failure;
    }
    return r;
}

Shot feedback(Stage& stage, std::shared_ptr<QAStreamViewModel> stream, bool expanded) {
    stage.hold(stream);
    auto* host = stage.own(new QWidget);
    host->setAutoFillBackground(true);
    QPalette white = host->palette();
    white.setColor(QPalette::Window, Qt::white);
    host->setPalette(white);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 16, 16, 16);
    auto* view = new QuickAnswerDeliveryFeedbackView(stream, host);
    view->setAttemptsExpanded(expanded);
    column->addWidget(view);
    column->addStretch(1);
    host->resize(460, std::max(80, host->sizeHint().height()));
    host->show();
    stage.advance(0.3);
    return Shot{host};
}

const GalleryScenes deliveryFeedbackScenes{
    {"delivery.failed", "A delivery that failed, with its message and the request that got no answer",
     [](Stage& stage) {
         auto stream = std::make_shared<QAStreamViewModel>();
         stream->deliveryRecord.set(record(DeliveryStage::failed, QStringLiteral("Codex stopped before it answered."),
                                           QStringLiteral("turn/start")));
         return feedback(stage, stream, false);
     }},
    {"delivery.attempts", "Earlier attempts of the question, opened",
     [](Stage& stage) {
         auto stream = std::make_shared<QAStreamViewModel>();
         stream->deliveryRecord.set(record(DeliveryStage::completed));
         stream->previousDeliveryAttempts.set({
             {record(DeliveryStage::interrupted, QStringLiteral("The app quit while the answer streamed.")),
              QStringLiteral("The cache is read before setUp()"), QStringLiteral("Why does ImageCache crash?")},
             {record(DeliveryStage::unconfirmed), std::nullopt, QStringLiteral("Why does ImageCache crash on load?")},
         });
         return feedback(stage, stream, true);
     }},
};

} // namespace
} // namespace ostrel::gallery
