#include "ui/onboarding/MemoryLinkIntro.h"

#include "foundation/Loc.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/onboarding/OnboardingSymbol.h"
#include "ui/parts/Palette.h"
#include "ui/parts/PillButton.h"
#include "ui/parts/SymbolTable.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

MemoryLinkBadge::MemoryLinkBadge(double side, double symbolSize, QWidget* parent)
    : QWidget(parent), side_(side), symbolSize_(symbolSize) {
    setFixedSize(qCeil(side), qCeil(side));
}

void MemoryLinkBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::accentBlue(0.10));
    const QRectF circle(0, 0, side_, side_);
    p.drawEllipse(circle);
    SymbolTable::paint(p, u"brain"_s, symbolSize_, circle, Palette::accentBlue());
}

const QList<MemoryLinkDisclosureBullets::Point>& MemoryLinkDisclosureBullets::standardPoints() {
    static const QList<Point> points = {
        {u"hand.tap"_s, u"memoryIntro.point1"_s},
        {u"macwindow"_s, u"memoryIntro.point2"_s},
        {u"slider.horizontal.3"_s, u"memoryIntro.point3"_s},
        {u"doc.text.magnifyingglass"_s, u"memoryIntro.point4"_s},
    };
    return points;
}

MemoryLinkDisclosureBullets::MemoryLinkDisclosureBullets(QList<Point> points, QWidget* parent)
    : QWidget(parent), points_(std::move(points)) {
    setFixedWidth(330);
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    for (const Point& point : points_) {
        auto* row = new QHBoxLayout;
        row->setSpacing(9);
        row->setAlignment(Qt::AlignTop);
        // 18 wide with a point of air above, so the symbol sits on the first line of text.
        auto* symbol = new OnboardingSymbol(point.symbol, 12, Palette::accentBlue(), QSize(18, 16), this);
        symbol->setContentsMargins(0, 1, 0, 0);
        row->addWidget(symbol, 0, Qt::AlignTop);
        QLabel* text = mainwindow::label(QString(), 12, QFont::Normal, Palette::slate600(), this);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        row->addWidget(text, 1);
        texts_.append(text);
        list->addLayout(row);
    }
    retranslate();
    connect(&Loc::shared(), &ObservableObject::changed, this, &MemoryLinkDisclosureBullets::retranslate);
}

QStringList MemoryLinkDisclosureBullets::shownTexts() const {
    QStringList shown;
    for (const QLabel* text : texts_) shown.append(text->text());
    return shown;
}

void MemoryLinkDisclosureBullets::retranslate() {
    const Loc& loc = Loc::shared();
    // Each row as high as its wrapped text at the row's width: nothing is cut short.
    const int textWidth = 330 - 18 - 9;
    for (qsizetype i = 0; i < texts_.size(); ++i) {
        texts_[i]->setText(loc.t(points_[i].key));
        texts_[i]->setFixedHeight(texts_[i]->heightForWidth(textWidth));
    }
}

namespace {

PillButton::Look gotItLook() {
    PillButton::Look look;
    look.foreground = Qt::white;
    look.background = Palette::accentBlue();
    look.radius = 9;
    look.padding = QMargins(26, 9, 26, 9);
    look.textPoints = 13;
    look.textWeight = QFont::DemiBold;
    return look;
}

} // namespace

MemoryLinkIntroSheet::MemoryLinkIntroSheet(QWidget* parent) : QDialog(parent) {
    mainwindow::fill(this, Palette::pageBackground());
    setFixedWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignHCenter);

    auto* badge = new MemoryLinkBadge(56, 26, this);
    layout->addSpacing(6);
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    title_ = mainwindow::label(QString(), 17, QFont::Bold, Palette::slate900(), this);
    title_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    description_ = mainwindow::label(QString(), 13, QFont::Normal, Palette::slate500(), this);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setFixedWidth(340);
    layout->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addWidget(new MemoryLinkDisclosureBullets(MemoryLinkDisclosureBullets::standardPoints(), this), 0,
                      Qt::AlignHCenter);
    auto* done = new PillButton(QString(), QString(), gotItLook(), this);
    done->setCursor(Qt::PointingHandCursor);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    layout->addSpacing(2);
    layout->addWidget(done, 0, Qt::AlignHCenter);
    done_ = done;
    retranslate();
    connect(&Loc::shared(), &ObservableObject::changed, this, &MemoryLinkIntroSheet::retranslate);
}

QString MemoryLinkIntroSheet::shownTitle() const { return title_->text(); }

void MemoryLinkIntroSheet::keyPressEvent(QKeyEvent* event) {
    // Got it is the default action: Return does what it does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        done_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MemoryLinkIntroSheet::retranslate() {
    const Loc& loc = Loc::shared();
    setWindowTitle(loc.t(u"memoryIntro.title"_s));
    title_->setText(loc.t(u"memoryIntro.title"_s));
    description_->setText(loc.t(u"onboarding.memoryDesc"_s));
    description_->setFixedHeight(description_->heightForWidth(description_->width()));
    static_cast<PillButton*>(done_)->setContent(QString(), loc.t(u"memoryIntro.gotIt"_s));
}

} // namespace ostrel
