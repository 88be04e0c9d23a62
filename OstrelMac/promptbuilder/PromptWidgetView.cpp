#include "promptbuilder/PromptWidgetView.h"

#include "foundation/Loc.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

PromptWidgetView::PromptWidgetView(QString promptText, QList<PromptMaterial> initialMaterials, QUuid itemId,
                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), promptText_(std::move(promptText)), initialMaterials_(std::move(initialMaterials)),
      itemId_(itemId), onClose_(std::move(onClose)) {
    auto* layout = new QVBoxLayout(this);
    auto* text = new QPlainTextEdit(promptText_, this);
    layout->addWidget(text, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(Loc::shared().t(QStringLiteral("widget.close")), this);
    connect(close, &QPushButton::clicked, this, [this] { requestClose(); });
    row->addWidget(close);
    layout->addLayout(row);
}

// An opaque white rounded card: the panel itself is see-through.
void PromptWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(card, Qt::white);
}

void PromptWidgetView::requestClose() {
    if (onClose_) onClose_();
}

} // namespace ostrel
