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
