#include "ui/TranscriptWidgetView.h"

#include "foundation/Loc.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "ui/WidgetPanel.h"
#include "ui/WidgetStyle.h"
#include "ui/WidgetWindowManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

TranscriptWidgetView::TranscriptWidgetView(Content content, QWidget* parent)
    : QWidget(parent), content_(std::move(content)) {
    const Loc& loc = Loc::shared();
    auto* column = new QVBoxLayout(this);
    auto* text = new QLabel(content_.original, this);
    text->setObjectName(QStringLiteral("original"));
    // Dictated text is shown as typed, never read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    if (content_.translated) {
        auto* translated = new QLabel(*content_.translated, this);
        translated->setObjectName(QStringLiteral("translated"));
        translated->setTextFormat(Qt::PlainText);
        translated->setWordWrap(true);
        translated->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(translated);
    }
    if (!content_.materialImageAttachments.isEmpty()) {
        auto* images = new QHBoxLayout;
        for (const TranscriptImageAttachment& attachment : std::as_const(content_.materialImageAttachments)) {
            auto* thumb = new QLabel(this);
            thumb->setPixmap(QPixmap::fromImage(attachment.image.scaled(96, 96, Qt::KeepAspectRatio)));
            thumb->setToolTip(attachment.fileName);
            images->addWidget(thumb);
        }
        images->addStretch();
        column->addLayout(images);
    }
    column->addStretch();
    auto* buttons = new QHBoxLayout;
    const auto button = [&](const QString& key, void (TranscriptWidgetView::*action)()) {
        auto* b = new QPushButton(loc.t(key), this);
        b->setObjectName(key);
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
    };
    button(QStringLiteral("widget.copyText"), &TranscriptWidgetView::copyText);
    if (content_.fullDraftText && *content_.fullDraftText != content_.original)
        button(QStringLiteral("widget.copyDraft"), &TranscriptWidgetView::copyDraft);
    if (content_.onRetry && content_.itemId)
        button(QStringLiteral("widget.retranscribe"), &TranscriptWidgetView::retry);
    buttons->addStretch();
    button(QStringLiteral("widget.close"), &TranscriptWidgetView::closeWidget);
    column->addLayout(buttons);
}

void TranscriptWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintResultCard(p, QRectF(rect()), 14);
}

void TranscriptWidgetView::copy(const QString& text, const QString& target) {
    PasteboardItem item;
    item.setString(text);
    Platform::shared().pasteboard().clearContents();
    Platform::shared().pasteboard().writeItems({item});
    copiedTarget_ = target;
}

void TranscriptWidgetView::copyText() { copy(content_.original, QStringLiteral("text")); }

void TranscriptWidgetView::copyDraft() {
    copy(content_.fullDraftText.value_or(content_.original), QStringLiteral("draft"));
}

void TranscriptWidgetView::retry() {
    if (content_.onRetry) content_.onRetry();
}

void TranscriptWidgetView::closeWidget() {
    if (content_.onClose) content_.onClose();
}

void showTranscriptWidgetWindow(WidgetWindowManager& widgets, const QString& key, TranscriptWidgetView::Content content,
                                const std::optional<Screen>& screen, int level) {
    if (WidgetPanel* open = widgets.resultWindow(key)) {
        widgets.bringResultWindowToFront(open);
        return;
    }
    const bool withMaterials = !content.materials.isEmpty();
    WidgetPanel* panel =
        widgets.showResultWindow(key, WidgetPanelKind::quickAnswerResult, screen,
                                 [content](std::shared_ptr<WidgetWindowManager::WeakPanelRef> box) mutable -> QWidget* {
                                     content.onClose = [box] {
                                         if (box && box->value) box->value->close();
                                     };
                                     return new TranscriptWidgetView(content);
                                 });
    if (!panel) return;
    panel->setMinimumSize(withMaterials ? QSize(420, 340) : QSize(420, 260));
    panel->resize(withMaterials ? QSize(560, 520) : QSize(480, 320));
    panel->setLevel(level);
}

} // namespace ostrel
