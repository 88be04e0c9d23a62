#include "ui/ResultWidgetViews.h"

#include "foundation/Loc.h"

#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/render/MarkdownText.h"
#include "ui/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QPushButton* addButton(QHBoxLayout* row, const QString& title, QWidget* owner, std::function<void()> action) {
    auto* button = new QPushButton(title, owner);
    // Room on both sides of the title, which the style's own margins leave tight.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 2 * 14);
    QObject::connect(button, &QPushButton::clicked, owner, [action = std::move(action)] { action(); });
    row->addWidget(button);
    return button;
}

} // namespace

QAWidgetView::QAWidgetView(QString question, std::shared_ptr<QAStreamViewModel> streamVM,
                           std::optional<QString> roiImageBase64, std::optional<QUuid> itemId,
                           std::function<void(const QString&)> onRetry, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), question_(std::move(question)), streamVM_(std::move(streamVM)),
      roiImageBase64_(std::move(roiImageBase64)), itemId_(itemId), onRetry_(std::move(onRetry)),
      onClose_(std::move(onClose)) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(question_, this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    layout->addWidget(title);
    // Long answers scroll; formulas hand the wheel on to this area.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("answerScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The answer sits on the card's white.
    QPalette card = scroll->viewport()->palette();
    card.setColor(QPalette::Window, Qt::white);
    scroll->viewport()->setPalette(card);
    scroll->viewport()->setAutoFillBackground(true);
    answer_ = new MarkdownText(QString(), scroll);
    answer_->setObjectName(QStringLiteral("answer"));
    answer_->setAutoFillBackground(false);
    scroll->setWidget(answer_);
    layout->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    if (onRetry_) addButton(row, Loc::shared().t(QStringLiteral("error.action.retry")), this, [this] { retry(); });
    addButton(row, Loc::shared().t(QStringLiteral("widget.close")), this, [this] { requestClose(); });
    layout->addLayout(row);
    if (streamVM_) connect(streamVM_.get(), &ObservableObject::changed, this, [this] { refresh(); });
    refresh();
}

QString QAWidgetView::answerText() const { return streamVM_ ? streamVM_->answer.get() : QString(); }

void QAWidgetView::retry() {
    if (onRetry_) onRetry_(question_);
}

void QAWidgetView::requestClose() {
    if (onClose_) onClose_();
}

void QAWidgetView::refresh() { answer_->setSource(answerText()); }

void QAWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintResultCard(p, QRectF(rect()), 14);
}

QuickAnswerConversationWidgetView::QuickAnswerConversationWidgetView(
    std::shared_ptr<QuickAnswerConversationViewModel> viewModel, std::function<void()> onClose,
    std::function<void()> onDownloadAudio, std::function<void()> onReask, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), onClose_(std::move(onClose)),
      onDownloadAudio_(std::move(onDownloadAudio)), onReask_(std::move(onReask)) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    if (onDownloadAudio_)
        addButton(row, Loc::shared().t(QStringLiteral("widget.downloadAudio")), this, [this] { downloadAudio(); });
    if (onReask_) addButton(row, Loc::shared().t(QStringLiteral("widget.reask")), this, [this] { reask(); });
    addButton(row, Loc::shared().t(QStringLiteral("widget.close")), this, [this] { requestClose(); });
    layout->addLayout(row);
}

void QuickAnswerConversationWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintResultCard(p, QRectF(rect()), 16);
}

void QuickAnswerConversationWidgetView::requestClose() {
    if (onClose_) onClose_();
}

void QuickAnswerConversationWidgetView::downloadAudio() {
    if (onDownloadAudio_) onDownloadAudio_();
}

void QuickAnswerConversationWidgetView::reask() {
    if (onReask_) onReask_();
}

} // namespace ostrel
