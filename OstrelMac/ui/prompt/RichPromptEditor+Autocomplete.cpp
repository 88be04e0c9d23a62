#include "ui/prompt/RichPromptEditor.h"

#include "ui/parts/FileIcons.h"

#include "ui/prompt/PromptTextView.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

namespace ostrel {

namespace {

constexpr int kRowHeight = 28;
constexpr int kPopupWidth = 280;
constexpr int kMaxRows = 6;

// The popup's rounded, shadowless card.
class AutocompletePopup : public QWidget {
public:
    explicit AutocompletePopup(QWidget* parent)
        : QWidget(parent,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("promptAutocomplete"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, QColor(248, 250, 252, 245));
        p.setPen(QPen(QColor(15, 23, 42, 40), 1));
        p.drawPath(path);
    }
};

QWidget* rowCell(const PromptMaterial& material) {
    auto* cell = new QWidget;
    cell->setObjectName(QStringLiteral("acCell"));
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(cell);
    icon->setFixedSize(18, 18);
    icon->setPixmap(fileIcon(material.filePath().value_or(QString())).pixmap(18, 18));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* name = new QLabel(cell);
    name->setObjectName(QStringLiteral("acName"));
    name->setFont(widgetFont(13, QFont::Medium));
    name->setStyleSheet(QStringLiteral("color: #1E293B;"));
    name->setText(QFontMetrics(name->font()).elidedText(material.name, Qt::ElideRight, 170));
    name->setToolTip(material.name);
    row->addWidget(name, 1, Qt::AlignVCenter);
    auto* detail = new QLabel(material.fileMeta.value_or(QString()), cell);
    detail->setObjectName(QStringLiteral("acDetail"));
    detail->setFont(widgetFont(11, QFont::Normal));
    detail->setStyleSheet(QStringLiteral("color: #64748B;"));
    detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addSpacing(2);
    row->addWidget(detail, 0, Qt::AlignVCenter);
    return cell;
}

} // namespace

void RichPromptEditor::showAutocomplete() {
    const int rows = std::min(int(acMatches_.size()), kMaxRows);
    const int height = rows * kRowHeight + 8;
    if (!textView_->isVisible()) {
        hideAutocomplete();
        return;
    }
    const QRect caret = textView_->cursorRect();
    if (caret.isNull()) {
        hideAutocomplete();
        return;
    }
    // Hangs 2 points below the caret's line.
    const QPoint at = textView_->viewport()->mapToGlobal(QPoint(caret.left(), caret.bottom() + 1 + 2));
    if (!acWindow_) {
        auto* popup = new AutocompletePopup(window());
        acList_ = new QListWidget(popup);
        acList_->setObjectName(QStringLiteral("acTable"));
        acList_->setFrameShape(QFrame::NoFrame);
        acList_->setFocusPolicy(Qt::NoFocus);
        acList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        acList_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        acList_->setUniformItemSizes(true);
        acList_->setSelectionMode(QAbstractItemView::SingleSelection);
        acList_->setStyleSheet(QStringLiteral(
            "QListWidget { background: transparent; } QListWidget::item:selected { background: rgba(59,130,246,0.16);"
            " border-radius: 6px; }"));
        connect(acList_, &QListWidget::itemDoubleClicked, this, [this] { acceptSelectedRow(); });
        acWindow_ = popup;
    }
    acWindow_->setGeometry(QRect(at, QSize(kPopupWidth, height)));
    acList_->setGeometry(4, 4, kPopupWidth - 8, rows * kRowHeight);
    acList_->clear();
    for (const PromptMaterial& material : acMatches_) {
        auto* item = new QListWidgetItem(acList_);
        item->setSizeHint(QSize(kPopupWidth - 16, kRowHeight));
        acList_->setItemWidget(item, rowCell(material));
    }
    acList_->setCurrentRow(0);
    if (!acWindow_->isVisible()) acWindow_->show();
    handledRevision_ = textView_->document()->revision();
    acCaret_ = textView_->textCursor().position();
}

void RichPromptEditor::hideAutocomplete() {
    if (acWindow_) {
        acWindow_->hide();
        acWindow_->deleteLater();
    }
    acWindow_ = nullptr;
    acList_ = nullptr;
    acMatches_.clear();
    acCaret_ = -1;
}

} // namespace ostrel
