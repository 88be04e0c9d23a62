#include "ui/onboarding/GuideTiles.h"

#include "foundation/Loc.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr QColor kBlue(0x2D, 0x5B, 0xFF);
constexpr QColor kGreen(0x10, 0xB9, 0x81);

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

void paintCard(QPainter& p, const QRectF& box, const QColor& fill, std::optional<QColor> line, double radius) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(shape, fill);
    if (!line) return;
    p.setPen(QPen(*line, 1));
    p.drawPath(shape);
}

QLabel* label(const QString& text, double points, QFont::Weight weight, const char* colour, QWidget* parent) {
    auto* out = new QLabel(text, parent);
    out->setFont(widgetFont(points, weight));
    out->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return out;
}

// The key cap: the label on a rounded cap, grey or blue.
class KeyCap : public QWidget {
public:
    KeyCap(QString text, bool confirmed, QWidget* parent) : QWidget(parent), text_(std::move(text)), on_(confirmed) {
        setFixedSize(88, 66);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintCard(p, rect(), on_ ? kBlue : QColor(0xF8, 0xFA, 0xFC), on_ ? kBlue : QColor(0xE2, 0xE8, 0xF0), 18);
        // A key name of two words ("Right Ctrl") takes two lines, and the type shrinks until it fits.
        const QRectF room = QRectF(rect()).adjusted(8, 6, -8, -6);
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        QFont font = widgetFont(24, QFont::Black);
        for (double size = 24; size > 10; --size) {
            font = widgetFont(size, QFont::Black);
            const QRectF need = QFontMetricsF(font).boundingRect(room, flags, text_);
            if (need.width() <= room.width() && need.height() <= room.height()) break;
        }
        p.setFont(font);
        p.setPen(on_ ? QColor(Qt::white) : QColor(0x1E, 0x29, 0x3B));
        p.drawText(room, flags, text_);
    }

private:
    QString text_;
    bool on_;
};

} // namespace

GettingStartedKeyTile::GettingStartedKeyTile(QString keyLabel, QString title, QString description, bool isConfirmed,
                                             QWidget* parent)
    : QWidget(parent), isConfirmed_(isConfirmed) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    column->addWidget(label(title, 14, QFont::DemiBold, "#1E293B", this));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(new KeyCap(std::move(keyLabel), isConfirmed, this), 0, Qt::AlignVCenter);
    auto* side = new QVBoxLayout;
    side->setSpacing(6);
    QLabel* text = label(description, 12, QFont::Normal, "#64748B", this);
    text->setObjectName(QStringLiteral("description"));
    text->setWordWrap(true);
    side->addWidget(text);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusIcon_ = new QLabel(this);
    statusIcon_->setFixedSize(13, 13);
    statusIcon_->setScaledContents(true);
    status_ = label(QString(), 12, QFont::DemiBold, isConfirmed ? "#10B981" : "#94A3B8", this);
    status_->setObjectName(QStringLiteral("status"));
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(status_);
    statusRow->addStretch();
    side->addLayout(statusRow);
    row->addLayout(side, 1);
    column->addLayout(row);
    refresh();
    Loc::shared().language.subscribe(this, [this](const QString&) { refresh(); });
}

QString GettingStartedKeyTile::statusSymbol() const {
    return isConfirmed_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dotted");
}

QString GettingStartedKeyTile::statusText() const { return status_->text(); }

void GettingStartedKeyTile::refresh() {
    status_->setText(Loc::shared().t(isConfirmed_ ? QStringLiteral("gettingStarted.detected")
                                                  : QStringLiteral("gettingStarted.waitingForPress")));
    SymbolTable::whenRead(statusIcon_, [this] {
        statusIcon_->setPixmap(QPixmap::fromImage(
            SymbolTable::image(statusSymbol(), 26, isConfirmed_ ? kGreen : QColor(0xCB, 0xD5, 0xE1))));
    });
}

void GettingStartedKeyTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCard(p, rect(), isConfirmed_ ? withAlpha(kBlue, 0.06) : QColor(0xF8, 0xFA, 0xFC),
              isConfirmed_ ? withAlpha(kBlue, 0.18) : QColor(0xF1, 0xF5, 0xF9), 18);
}

PromptBubble::PromptBubble(QString prompt, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    label_ = label(QString(), 11, QFont::Bold, "#2D5BFF", this);
    column->addWidget(label_);
    QLabel* sentence = label(prompt, 16, QFont::Medium, "#0F172A", this);
    sentence->setObjectName(QStringLiteral("prompt"));
    sentence->setWordWrap(true);
    column->addWidget(sentence);
    auto relabel = [this](const QString&) {
        label_->setText(Loc::shared().t(QStringLiteral("gettingStarted.promptLabel")));
    };
    relabel({});
    Loc::shared().language.subscribe(this, relabel);
}

QString PromptBubble::labelText() const { return label_->text(); }

void PromptBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCard(p, rect(), withAlpha(kBlue, 0.07), std::nullopt, 18);
}

GuideInlineNotice::GuideInlineNotice(QString text, QColor color, QWidget* parent)
    : QWidget(parent), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 0, 0); // the dot's column: 8 points and the gap of 8
    row->setSpacing(0);
    text_ = label(text, 12, QFont::Medium, "#475569", this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(text_, 1, Qt::AlignTop);
}

QRectF GuideInlineNotice::dotRect() const { return {0, 4, 8, 8}; }

void GuideInlineNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(dotRect());
}

} // namespace ostrel
