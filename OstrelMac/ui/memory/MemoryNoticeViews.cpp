#include "ui/memory/MemoryNoticeViews.h"

#include "foundation/Loc.h"
#include "runtime/NotificationCenter.h"
#include "runtime/json/EnumText.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/memory/MemoryRevealRequest.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

constexpr unsigned cardColor = 0xF8FAFC;
constexpr unsigned borderColor = 0xE2E8F0;
constexpr unsigned titleColor = 0x0F172A;
constexpr unsigned bodyColor = 0x475569;

QLabel* noticeLabel(const QFont& font, unsigned color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, WidgetColor::rgb(color));
    label->setPalette(palette);
    // Clicks on the texts reach the card.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The brain symbol in its 18 pt frame with 1 pt above.
class BrainSymbol : public QWidget {
public:
    explicit BrainSymbol(QWidget* parent) : QWidget(parent) {
        setFixedSize(18, 19);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SymbolTable::paint(p, QStringLiteral("brain"), 14, QRectF(0, 1, 18, 18), WidgetColor::rgb(WidgetColor::accent));
    }
};

QFont updatedFont() { return widgetFont(12.5, QFont::DemiBold); }

} // namespace

MemoryAwarenessNoticeView::MemoryAwarenessNoticeView(Loc& loc, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), loc_(loc), onDismiss_(std::move(onDismiss)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(noticeWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);
    row->addWidget(new BrainSymbol(this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = noticeLabel(widgetFont(12.5, QFont::DemiBold), titleColor, this);
    title_->setObjectName(QStringLiteral("title"));
    body_ = noticeLabel(widgetFont(11.5, QFont::Medium), bodyColor, this);
    body_->setObjectName(QStringLiteral("body"));
    texts->addWidget(title_);
    texts->addWidget(body_);
    row->addLayout(texts, 1);
    refreshTexts();
    connect(&loc_, &ObservableObject::changed, this, &MemoryAwarenessNoticeView::refreshTexts);
}

QString MemoryAwarenessNoticeView::titleText() const { return loc_.t(QStringLiteral("memoryAwareness.title")); }
QString MemoryAwarenessNoticeView::bodyText() const { return loc_.t(QStringLiteral("memoryAwareness.body")); }

void MemoryAwarenessNoticeView::refreshTexts() {
    title_->setText(titleText());
    body_->setText(bodyText());
    updateGeometry();
}

void MemoryAwarenessNoticeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPainterPath card = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
    paintShape(p, card, WidgetColor::rgb(cardColor));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(WidgetColor::rgb(borderColor), 1));
    p.drawPath(card);
}

void MemoryAwarenessNoticeView::mousePressEvent(QMouseEvent* event) {
    // The whole card is the click area, its margins included.
    if (event->button() == Qt::LeftButton && onDismiss_) onDismiss_();
    event->accept();
}

MemoryUpdatedNoticeView::MemoryUpdatedNoticeView(Loc& loc, QString memoryID, std::function<void()> onDismiss,
                                                 QWidget* parent)
    : QAbstractButton(parent), loc_(loc), memoryID_(std::move(memoryID)), onDismiss_(std::move(onDismiss)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(updatedFont());
    setText(loc_.t(QStringLiteral("memory.updatedNotice")));
    connect(&loc_, &ObservableObject::changed, this, [this] {
        setText(loc_.t(QStringLiteral("memory.updatedNotice")));
        updateGeometry();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &MemoryUpdatedNoticeView::openMemoryPage);
}

void MemoryUpdatedNoticeView::openMemoryPage() {
    MemoryRevealRequest::shared().pendingMemoryID = memoryID_;
    requestMainWindowPage(SidebarPage::memory);
    if (onDismiss_) onDismiss_();
}

QSize MemoryUpdatedNoticeView::sizeHint() const {
    const QFontMetricsF m(font());
    const double w = 14 + 12 + 7 + m.horizontalAdvance(text()) + 7 + 9 + 14;
    const double h = 8 + std::max(12.0, m.height()) + 8;
    return {int(std::ceil(w)), int(std::ceil(h))};
}

void MemoryUpdatedNoticeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintShape(p, capsulePath(QRectF(rect())), WidgetColor::rgb(0x000000, 0.82));
    const double midY = height() / 2.0;
    const QColor white(Qt::white);
    double x = 14;
    SymbolTable::paint(p, QStringLiteral("brain"), 12, QRectF(x, midY - 6, 12, 12), white);
    x += 12 + 7;
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    p.setFont(font());
    p.setPen(white);
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += textWidth + 7;
    // The chevron in the pill's secondary tone at a bold weight: the icon's hairline at 9 pt
    // all but vanishes on the dark capsule.
    QPainterPath chevron;
    chevron.moveTo(x + 3, midY - 3.5);
    chevron.lineTo(x + 6.5, midY);
    chevron.lineTo(x + 3, midY + 3.5);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(WidgetColor::rgb(0xFFFFFF, 0.55), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
}

} // namespace ostrel
