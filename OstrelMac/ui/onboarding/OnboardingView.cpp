#include "ui/onboarding/OnboardingView.h"

#include "foundation/CrashReporter.h"
#include "foundation/Loc.h"
#include "foundation/PermissionManager.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/onboarding/MemoryLinkIntro.h"
#include "ui/onboarding/OnboardingSymbol.h"
#include "ui/parts/Palette.h"
#include "ui/parts/PillButton.h"
#include "ui/parts/SymbolTable.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QString t(const QString& key) { return Loc::shared().t(key); }

// A navigation button: an optional symbol before and after its text, on an optional fill.
class NavButton : public QAbstractButton {
public:
    struct Look {
        QString leading;
        QString trailing;
        double symbolPoints = 11;
        double textPoints = 13;
        QFont::Weight weight = QFont::Medium;
        QColor foreground;
        QColor fill; // invalid: none
        QMargins padding;
    };
    NavButton(const QString& text, Look look, QWidget* parent) : QAbstractButton(parent), look_(std::move(look)) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(look_.textPoints, look_.weight));
        double w = m.horizontalAdvance(text()) + look_.padding.left() + look_.padding.right();
        if (!look_.leading.isEmpty()) w += look_.symbolPoints + kSpacing;
        if (!look_.trailing.isEmpty()) w += look_.symbolPoints + kSpacing;
        return {qCeil(w) + 1, qCeil(m.height()) + look_.padding.top() + look_.padding.bottom()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (look_.fill.isValid()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            p.fillPath(path, look_.fill);
        }
        const QFont font = widgetFont(look_.textPoints, look_.weight);
        const QFontMetricsF m(font);
        double x = look_.padding.left();
        const double mid = height() / 2.0;
        const double s = look_.symbolPoints;
        if (!look_.leading.isEmpty()) {
            SymbolTable::paint(p, look_.leading, s, QRectF(x, mid - s / 2, s, s), look_.foreground);
            x += s + kSpacing;
        }
        p.setFont(font);
        p.setPen(look_.foreground);
        const double textWidth = m.horizontalAdvance(text()) + 1;
        p.drawText(QRectF(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        x += textWidth - 1 + kSpacing;
        if (!look_.trailing.isEmpty())
            SymbolTable::paint(p, look_.trailing, s, QRectF(x, mid - s / 2, s, s), look_.foreground);
    }

private:
    static constexpr double kSpacing = 4;
    Look look_;
};

NavButton::Look filledLook() {
    NavButton::Look look;
    look.weight = QFont::DemiBold;
    look.foreground = Qt::white;
    look.fill = Palette::accentBlue();
    look.padding = QMargins(18, 8, 18, 8);
    return look;
}

// The row of page dots: the current one in the accent colour.
class StepDots : public QWidget {
public:
    StepDots(QWidget* parent) : QWidget(parent) {}
    void set(int count, int current) {
        count_ = count;
        current_ = current;
        setFixedSize(count * 7 + std::max(0, count - 1) * 6, 7);
        update();
    }
    int count() const { return count_; }
    int current() const { return current_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < count_; ++i) {
            p.setBrush(i == current_ ? Palette::accentBlue() : Palette::slate200());
            p.drawEllipse(QRectF(i * 13, 0, 7, 7));
        }
    }

private:
    int count_ = 0;
    int current_ = 0;
};

// The white page card with its soft shadow and hairline edge.
class PageCard : public QWidget {
public:
    static constexpr int kShadow = 8;
    PageCard(QWidget* parent) : QWidget(parent) {}
    QRectF cardRect() const { return QRectF(rect()).adjusted(kShadow, kShadow - 3, -kShadow, -kShadow - 3); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = cardRect();
        // The shadow: a few widening rings of a faint black, 3 below the card.
        for (int i = kShadow; i > 0; --i) {
            QPainterPath ring;
            ring.addRoundedRect(card.translated(0, 3).adjusted(-i, -i, i, i), 14 + i, 14 + i);
            p.fillPath(ring, QColor(0, 0, 0, int(255 * 0.06 / kShadow)));
        }
        QPainterPath path;
        path.addRoundedRect(card, 14, 14);
        p.fillPath(path, Qt::white);
        p.setPen(QPen(Palette::slate100(), 1));
        p.drawPath(path);
    }
};

// A circle with a symbol centred on it.
class IconBadge : public QWidget {
public:
    IconBadge(QString symbol, QColor fill, QColor tint, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), fill_(std::move(fill)), tint_(std::move(tint)) {
        setFixedSize(56, 56);
    }
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        p.drawEllipse(QRectF(rect()));
        SymbolTable::paint(p, symbol_, 26, QRectF(rect()), tint_);
    }

private:
    QString symbol_;
    QColor fill_;
    QColor tint_;
};

// A capsule filled with a tint of its colour.
class Capsule : public QWidget {
public:
    Capsule(QColor fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF area = QRectF(rect());
        path.addRoundedRect(area, area.height() / 2, area.height() / 2);
        p.fillPath(path, fill_);
    }

private:
    QColor fill_;
};

class Dot : public QWidget {
public:
    Dot(QColor colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor colour_;
};

QLabel* pageText(const QString& text, QWidget* parent) {
    QLabel* label = mainwindow::label(text, 13, QFont::Normal, Palette::slate500(), parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // 320 wide whatever the text, so short lines stay centred in it and long ones wrap there.
    label->setFixedWidth(320);
    label->setFixedHeight(label->heightForWidth(320));
    return label;
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A button of the old page may be running its click: it goes on a later turn.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

} // namespace

const QList<OnboardingView::Step>& OnboardingView::steps() {
    static const QList<Step> table = {
        {u"hand.raised.fill"_s, u"onboarding.axTitle"_s, u"onboarding.axDesc"_s},
        {u"mic.fill"_s, u"onboarding.micTitle"_s, u"onboarding.micDesc"_s},
        {u"rectangle.dashed.badge.record"_s, u"onboarding.screenTitle"_s, u"onboarding.screenDesc"_s},
        {u"keyboard.fill"_s, u"onboarding.inputTitle"_s, u"onboarding.inputDesc"_s},
    };
    return table;
}

OnboardingView::OnboardingView(std::function<void()> onComplete, PermissionManager* permissions, UserDefaults* defaults,
                               QWidget* parent)
    : QWidget(parent), onComplete_(std::move(onComplete)),
      permissions_(permissions ? permissions : &PermissionManager::shared()), defaults_(defaults) {
    // 560 high unless a language's texts need more (the layout's minimum then wins): they
    // wrap, they are never cut.
    setFixedWidth(460);
    resize(460, 560);
    mainwindow::fill(this, Palette::pageBackground());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addSpacing(32);
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(new OnboardingSymbol(u"sparkles"_s, 36, Palette::accentBlue(), {}, this), 0, Qt::AlignHCenter);
    header->addSpacing(4);
    title_ = mainwindow::label(QString(), 22, QFont::Bold, Palette::slate900(), this);
    header->addWidget(title_, 0, Qt::AlignHCenter);
    subtitle_ = mainwindow::label(QString(), 13, QFont::Normal, Palette::slate500(), this);
    subtitle_->setWordWrap(true);
    subtitle_->setAlignment(Qt::AlignHCenter);
    header->addWidget(subtitle_);
    root->addLayout(header);
    root->addSpacing(28);

    auto* dots = new StepDots(this);
    dots_ = dots;
    root->addWidget(dots_, 0, Qt::AlignHCenter);
    root->addSpacing(20);

    card_ = new PageCard(this);
    card_->setObjectName(u"onboarding.card"_s);
    cardLayout_ = new QVBoxLayout(card_);
    // 28 inside the card, plus the room its shadow takes.
    cardLayout_->setContentsMargins(28 + PageCard::kShadow, 28 + PageCard::kShadow - 3, 28 + PageCard::kShadow,
                                    28 + PageCard::kShadow + 3);
    cardLayout_->setAlignment(Qt::AlignHCenter);
    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(32 - PageCard::kShadow, 0, 32 - PageCard::kShadow, 0);
    cardRow->addWidget(card_);
    root->addLayout(cardRow);
    root->addStretch(1);

    navLayout_ = new QHBoxLayout;
    navLayout_->setContentsMargins(32, 0, 32, 24);
    root->addLayout(navLayout_);

    connect(permissions_.data(), &ObservableObject::changed, this, &OnboardingView::render);
    connect(&Loc::shared(), &ObservableObject::changed, this, &OnboardingView::render);
    render();
}

OnboardingView::~OnboardingView() {
    if (polling_ && permissions_) permissions_->stopPolling(this);
}

PermissionManager& OnboardingView::permissions() const { return *permissions_; }

UserDefaults& OnboardingView::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

bool OnboardingView::isStepComplete(qint64 index) const {
    const PermissionManager& p = permissions();
    switch (index) {
    case 0:
        return p.accessibilityGranted.get();
    case 1:
        return p.microphoneGranted.get();
    case 2:
        return p.screenRecordingGranted.get() || !isStepNeeded(index);
    case 3:
        return p.inputMonitoringGranted.get() || !isStepNeeded(index);
    default:
        break;
    }
    if (index == memoryPageIndex()) return defaults().boolForKey(hasSeenMemoryIntroKey);
    return false;
}

bool OnboardingView::isStepNeeded(qint64 index) const {
    if (index == 2) return permissions().screenRecordingNeeded();
    if (index == 3) return permissions().inputMonitoringNeeded();
    return true;
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    handleAppear();
}

void OnboardingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    handleDisappear();
}

void OnboardingView::handleAppear() {
    if (!polling_) {
        permissions().startPolling(this);
        polling_ = true;
    }
    // The flags as they stand: no refresh first.
    for (qint64 i = 0; i <= memoryPageIndex(); ++i) {
        if (isStepComplete(i)) continue;
        setStep(i);
        CrashReporter::shared().trackOnboardingStep(u"start"_s);
        return;
    }
    complete();
}

void OnboardingView::handleDisappear() {
    if (!polling_) return;
    polling_ = false;
    if (permissions_) permissions_->stopPolling(this);
}

void OnboardingView::goBack() {
    if (currentStep_ > 0) setStep(currentStep_ - 1);
}

void OnboardingView::advance() {
    if (currentStep_ < memoryPageIndex()) setStep(currentStep_ + 1);
}

void OnboardingView::completeOnboarding() {
    handleDisappear();
    defaults().setBool(completedKey, true);
    defaults().setBool(hasSeenMemoryIntroKey, true);
    CrashReporter::shared().trackOnboardingStep(u"complete"_s);
    if (onComplete_) onComplete_();
}

void OnboardingView::complete() {
    handleDisappear();
    defaults().setBool(completedKey, true);
    CrashReporter::shared().trackOnboardingStep(u"complete"_s);
    if (onComplete_) onComplete_();
}

void OnboardingView::requestPermission(qint64 index) {
    PermissionManager& p = permissions();
    bool opened = true;
    switch (index) {
    case 0:
        p.requestAccessibility();
        break;
    case 1:
        p.requestMicrophone();
        break;
    case 2:
        opened = p.openScreenRecordingSettings();
        break;
    case 3:
        opened = p.openInputMonitoringSettings();
        break;
    default:
        return;
    }
    if (settingsUnavailable_ == !opened) return;
    settingsUnavailable_ = !opened;
    render();
}

void OnboardingView::setStep(qint64 step) {
    if (step == currentStep_) return;
    currentStep_ = step;
    settingsUnavailable_ = false;
    render();
}

QString OnboardingView::pageTitle() const { return pageTitle_ ? pageTitle_->text() : QString(); }
QString OnboardingView::statusText() const { return status_ ? status_->text() : QString(); }
QString OnboardingView::settingsNotice() const { return notice_ ? notice_->text() : QString(); }
int OnboardingView::dotCount() const { return static_cast<StepDots*>(dots_)->count(); }
int OnboardingView::highlightedDot() const { return static_cast<StepDots*>(dots_)->current(); }

void OnboardingView::render() {
    const bool done = isStepComplete(currentStep_);
    // A refresh tells observers four times; the page is rebuilt only when what it shows changed.
    const QString signature = QString::number(currentStep_) + u'/' + QString::number(int(done)) + u'/' +
                              QString::number(int(settingsUnavailable_)) + u'/' + Loc::shared().language.get();
    if (signature == rendered_) return;
    rendered_ = signature;

    setWindowTitle(t(u"onboarding.welcome"_s));
    title_->setText(t(u"onboarding.welcome"_s));
    subtitle_->setText(t(u"onboarding.subtitle"_s));
    static_cast<StepDots*>(dots_)->set(int(memoryPageIndex() + 1), int(currentStep_));

    clear(cardLayout_);
    action_ = nullptr;
    status_ = nullptr;
    notice_ = nullptr;
    if (currentStep_ < memoryPageIndex()) {
        cardLayout_->setSpacing(16);
        buildPermissionPage(steps().at(currentStep_), done);
    } else {
        cardLayout_->setSpacing(12);
        buildMemoryPage();
    }
    clear(navLayout_);
    buildNavigation(done);
}

void OnboardingView::buildPermissionPage(const Step& step, bool granted) {
    const QColor green = Palette::accentGreen();
    const QColor blue = Palette::accentBlue();
    cardLayout_->addWidget(new IconBadge(granted ? u"checkmark.circle.fill"_s : step.icon,
                                         granted ? Palette::accentGreen(0.12) : Palette::accentBlue(0.1),
                                         granted ? green : blue, card_),
                           0, Qt::AlignHCenter);
    pageTitle_ = mainwindow::label(t(step.titleKey), 16, QFont::DemiBold, Palette::slate800(), card_);
    cardLayout_->addWidget(pageTitle_, 0, Qt::AlignHCenter);
    cardLayout_->addWidget(pageText(t(step.descKey), card_), 0, Qt::AlignHCenter);

    const QColor statusColour = granted ? green : Palette::accentRed();
    auto* badge = new Capsule(granted ? Palette::accentGreen(0.08) : Palette::accentRed(0.08), card_);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(5);
    row->addWidget(new Dot(statusColour, badge), 0, Qt::AlignVCenter);
    // A permission this desktop never asks for reads as not needed, not as granted or missing.
    const QString statusKey = !isStepNeeded(currentStep_) ? u"onboarding.notNeeded"_s
                              : granted                   ? u"onboarding.granted"_s
                                                          : u"onboarding.notGranted"_s;
    status_ = mainwindow::label(t(statusKey), 12, QFont::Medium, statusColour, badge);
    row->addWidget(status_, 0, Qt::AlignVCenter);
    cardLayout_->addWidget(badge, 0, Qt::AlignHCenter);

    if (granted) return;
    const bool microphone = currentStep_ == 1;
    PillButton::Look look;
    look.foreground = Qt::white;
    look.background = blue;
    look.radius = 10;
    look.padding = QMargins(20, 10, 20, 10);
    look.symbolPoints = 12;
    look.textPoints = 13;
    look.textWeight = QFont::DemiBold;
    look.spacing = 6;
    auto* button = new PillButton(microphone ? u"checkmark.shield.fill"_s : u"gear"_s,
                                  t(microphone ? u"onboarding.allowMic"_s : u"onboarding.openSettings"_s), look, card_);
    button->setCursor(Qt::PointingHandCursor);
    // The page read when pressed, not when built.
    connect(button, &QAbstractButton::clicked, this, [this] { requestPermission(currentStep_); });
    cardLayout_->addWidget(button, 0, Qt::AlignHCenter);
    action_ = button;
    if (settingsUnavailable_) {
        notice_ = pageText(t(u"onboarding.noSettingsPane"_s), card_);
        notice_->setFont(widgetFont(12, QFont::Normal));
        cardLayout_->addWidget(notice_, 0, Qt::AlignHCenter);
    }
}

void OnboardingView::buildMemoryPage() {
    cardLayout_->addWidget(new MemoryLinkBadge(48, 22, card_), 0, Qt::AlignHCenter);
    pageTitle_ = mainwindow::label(t(u"onboarding.memoryTitle"_s), 16, QFont::DemiBold, Palette::slate800(), card_);
    cardLayout_->addWidget(pageTitle_, 0, Qt::AlignHCenter);
    cardLayout_->addWidget(pageText(t(u"onboarding.memoryDesc"_s), card_), 0, Qt::AlignHCenter);
    cardLayout_->addSpacing(2);
    cardLayout_->addWidget(new MemoryLinkDisclosureBullets(MemoryLinkDisclosureBullets::standardPoints(), card_), 0,
                           Qt::AlignHCenter);
}

void OnboardingView::buildNavigation(bool done) {
    back_ = skip_ = next_ = continue_ = nullptr;
    if (currentStep_ >= 1) {
        NavButton::Look look;
        look.leading = u"chevron.left"_s;
        look.foreground = Palette::slate500();
        auto* back = new NavButton(t(u"onboarding.back"_s), look, this);
        connect(back, &QAbstractButton::clicked, this, &OnboardingView::goBack);
        navLayout_->addWidget(back);
        back_ = back;
    }
    navLayout_->addStretch(1);
    if (currentStep_ < memoryPageIndex()) {
        if (!done) {
            NavButton::Look look;
            look.foreground = Palette::slate400();
            auto* skip = new NavButton(t(u"onboarding.skip"_s), look, this);
            connect(skip, &QAbstractButton::clicked, this, &OnboardingView::advance);
            navLayout_->addWidget(skip);
            navLayout_->addSpacing(8);
            skip_ = skip;
        }
        NavButton::Look look = filledLook();
        look.trailing = u"chevron.right"_s;
        auto* next = new NavButton(t(u"onboarding.next"_s), look, this);
        connect(next, &QAbstractButton::clicked, this, &OnboardingView::advance);
        navLayout_->addWidget(next);
        next_ = next;
        return;
    }
    NavButton::Look look = filledLook();
    look.leading = u"arrow.right.circle.fill"_s;
    look.symbolPoints = 13;
    auto* finish = new NavButton(t(u"onboarding.continueSetup"_s), look, this);
    connect(finish, &QAbstractButton::clicked, this, &OnboardingView::completeOnboarding);
    navLayout_->addWidget(finish);
    continue_ = finish;
}

} // namespace ostrel
