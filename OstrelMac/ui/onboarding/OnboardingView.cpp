#include "ui/onboarding/OnboardingView.h"

#include "foundation/CrashReporter.h"
#include "foundation/Loc.h"
#include "foundation/PermissionManager.h"
#include "runtime/Executor.h"
#include "runtime/UserDefaults.h"
#include "ui/MainWindowStyle.h"
#include "ui/Palette.h"
#include "ui/PillButton.h"
#include "ui/SymbolTable.h"
#include "ui/guide/GuideCards.h"
#include "ui/onboarding/MemoryLinkViews.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::fill;
using mainwindow::label;

const OnboardingView::Step OnboardingView::steps[OnboardingView::stepCount] = {
    {"hand.raised.fill", "onboarding.axTitle", "onboarding.axDesc"},
    {"mic.fill", "onboarding.micTitle", "onboarding.micDesc"},
    {"rectangle.dashed.badge.record", "onboarding.screenTitle", "onboarding.screenDesc"},
    {"keyboard.fill", "onboarding.inputTitle", "onboarding.inputDesc"},
};

namespace {

QString locText(const char* key) { return Loc::shared().t(QString::fromLatin1(key)); }

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr); // a button of the page may still be on the stack
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

// The white rounded card the page sits on.
class PageCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -3.5);
        QPainterPath shadow;
        shadow.addRoundedRect(card.translated(0, 3), 14, 14);
        p.fillPath(shadow, QColor(0, 0, 0, 15));
        QPainterPath shape;
        shape.addRoundedRect(card, 14, 14);
        p.fillPath(shape, Qt::white);
        p.setPen(QPen(Palette::slate100(), 1));
        p.drawPath(shape);
    }
};

// A filled circle of one colour with a symbol on it.
class IconBadge final : public QWidget {
public:
    IconBadge(QString symbol, QColor fillColour, QColor symbolColour, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), fill_(fillColour), colour_(symbolColour) {
        setFixedSize(56, 56);
    }
    QString symbol_;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        p.drawEllipse(QRectF(rect()));
        SymbolTable::paint(p, symbol_, 26, QRectF(12, 12, 32, 32), colour_);
    }

private:
    QColor fill_;
    QColor colour_;
};

PillButton* navButton(const QString& symbol, const QString& text, bool primary, QWidget* parent) {
    PillButton::Look look;
    look.foreground = primary ? QColor(Qt::white) : Palette::slate500();
    look.background = primary ? Palette::accentBlue() : QColor(Qt::transparent);
    look.radius = 8;
    look.padding = primary ? QMargins(18, 8, 18, 8) : QMargins(0, 8, 8, 8);
    look.textPoints = 13;
    look.textWeight = primary ? QFont::DemiBold : QFont::Medium;
    look.symbolPoints = 11;
    look.symbolWeight = QFont::DemiBold;
    look.spacing = 4;
    return new PillButton(symbol, text, look, parent);
}

} // namespace

OnboardingView::OnboardingView(std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), onComplete_(std::move(onComplete)), permissions_(PermissionManager::shared()),
      defaults_(UserDefaults::standard()) {
    // 460 × 560, taller only when the memory page's wrapped points need it.
    setFixedWidth(460);
    setMinimumHeight(560);
    fill(this, Palette::pageBackground());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetMinimumSize); // grows with what the page needs
    build();
    connect(&Loc::shared(), &ObservableObject::changed, this, &OnboardingView::build);
    connect(&permissions_, &ObservableObject::changed, this, &OnboardingView::build);
}

OnboardingView::~OnboardingView() { stopPolling(); }

bool OnboardingView::isStepComplete(int index) const {
    switch (index) {
    case 0:
        return permissions_.accessibilityGranted.get();
    case 1:
        return permissions_.microphoneGranted.get();
    case 2:
        return permissions_.screenRecordingGranted.get();
    case 3:
        return permissions_.inputMonitoringGranted.get();
    case stepCount:
        return defaults_.boolForKey(hasSeenIntroKey);
    default:
        return false;
    }
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) handleAppear();
}

void OnboardingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) stopPolling();
}

void OnboardingView::stopPolling() {
    if (!polling_) return;
    polling_ = false;
    permissions_.stopPolling(this);
}

void OnboardingView::handleAppear() {
    if (!polling_) {
        polling_ = true;
        permissions_.startPolling(this);
    }
    for (int i = 0; i <= stepCount; ++i) {
        if (isStepComplete(i)) continue;
        currentStep_ = i;
        build();
        CrashReporter::shared().trackOnboardingStep(u"start"_s);
        return;
    }
    stopPolling();
    defaults_.setBool(completedKey, true);
    CrashReporter::shared().trackOnboardingStep(u"complete"_s);
    completedOnAppear_ = true;
    // The window that shows this is closed by the completion: not inside its own showing.
    QPointer<OnboardingView> self(this);
    Executor::main()->post([self] {
        if (self && self->onComplete_) self->onComplete_();
    });
}

void OnboardingView::goBack() {
    if (currentStep_ <= 0) return;
    --currentStep_;
    build();
}

void OnboardingView::advance() {
    if (currentStep_ >= stepCount) return;
    ++currentStep_;
    build();
}

void OnboardingView::completeOnboarding() {
    stopPolling();
    defaults_.setBool(completedKey, true);
    defaults_.setBool(hasSeenIntroKey, true);
    CrashReporter::shared().trackOnboardingStep(u"complete"_s);
    if (onComplete_) onComplete_();
}

void OnboardingView::requestPermission(int index) {
    switch (index) {
    case 0:
        permissions_.requestAccessibility();
        break;
    case 1:
        permissions_.requestMicrophone();
        break;
    case 2:
        permissions_.openScreenRecordingSettings();
        break;
    case 3:
        permissions_.openInputMonitoringSettings();
        break;
    default:
        break;
    }
}

void OnboardingView::build() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    clear(column);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(32, 32, 32, 28);
    header->setSpacing(8);
    auto* sparkles = new GuideSymbol(u"sparkles"_s, 36, Palette::accentBlue(), this);
    header->addWidget(sparkles, 0, Qt::AlignHCenter);
    header->addSpacing(4);
    header->addWidget(label(locText("onboarding.welcome"), 22, QFont::Bold, Palette::slate900(), this), 0,
                      Qt::AlignHCenter);
    auto* subtitle = label(locText("onboarding.subtitle"), 13, QFont::Normal, Palette::slate500(), this);
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter);
    header->addWidget(subtitle);
    column->addLayout(header);

    auto* dots = new QHBoxLayout;
    dots->setSpacing(6);
    dots->addStretch(1);
    for (int i = 0; i <= stepCount; ++i) {
        auto* dot = new QWidget(this);
        dot->setObjectName(u"onboarding.dot"_s);
        dot->setFixedSize(7, 7);
        dot->setStyleSheet(u"background: %1; border-radius: 3px;"_s.arg(
            (i == currentStep_ ? Palette::accentBlue() : Palette::slate200()).name()));
        dots->addWidget(dot);
    }
    dots->addStretch(1);
    column->addLayout(dots);
    column->addSpacing(20);

    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(32, 0, 32, 0);
    auto* card = new PageCard(this);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(28, 28, 28, 31);
    const bool onPermission = currentStep_ < stepCount;
    const bool stepDone = isStepComplete(currentStep_);
    cardColumn->addWidget(onPermission ? permissionPage(steps[currentStep_], stepDone) : memoryPage());
    cardRow->addWidget(card);
    column->addLayout(cardRow);
    column->addStretch(1);

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(32, 0, 32, 24);
    if (currentStep_ >= 1) {
        auto* back = navButton(u"chevron.left"_s, locText("onboarding.back"), false, this);
        back->setObjectName(u"onboarding.back"_s);
        connect(back, &QAbstractButton::clicked, this, &OnboardingView::goBack);
        nav->addWidget(back);
    }
    nav->addStretch(1);
    if (onPermission) {
        if (!stepDone) {
            auto* skip = navButton(QString(), locText("onboarding.skip"), false, this);
            skip->setObjectName(u"onboarding.skip"_s);
            PillButton::Look look = skip->look();
            look.foreground = Palette::slate400();
            skip->setLook(look);
            connect(skip, &QAbstractButton::clicked, this, &OnboardingView::advance);
            nav->addWidget(skip);
        }
        auto* next = navButton(QString(), locText("onboarding.next"), true, this);
        next->setObjectName(u"onboarding.next"_s);
        connect(next, &QAbstractButton::clicked, this, &OnboardingView::advance);
        nav->addWidget(next);
    } else {
        auto* finish = navButton(u"arrow.right.circle.fill"_s, locText("onboarding.continueSetup"), true, this);
        finish->setObjectName(u"onboarding.continueSetup"_s);
        connect(finish, &QAbstractButton::clicked, this, &OnboardingView::completeOnboarding);
        nav->addWidget(finish);
    }
    column->addLayout(nav);
}

QWidget* OnboardingView::permissionPage(const Step& step, bool granted) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter);
    auto* badge = new IconBadge(granted ? u"checkmark.circle.fill"_s : QString::fromLatin1(step.icon),
                                granted ? Palette::accentGreen(0.12) : Palette::accentBlue(0.1),
                                granted ? Palette::accentGreen() : Palette::accentBlue(), page);
    badge->setObjectName(u"onboarding.iconBadge"_s);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addWidget(label(locText(step.titleKey), 16, QFont::DemiBold, Palette::slate800(), page), 0,
                      Qt::AlignHCenter);
    auto* desc = label(locText(step.descKey), 13, QFont::Normal, Palette::slate500(), page);
    desc->setWordWrap(true);
    desc->setAlignment(Qt::AlignHCenter);
    desc->setFixedWidth(320); // a wrapped label placed centred would shrink to its first word
    column->addWidget(desc, 0, Qt::AlignHCenter);

    const QColor status = granted ? Palette::accentGreen() : Palette::accentRed();
    auto* statusBadge = new QWidget(page);
    statusBadge->setObjectName(u"onboarding.status"_s);
    statusBadge->setStyleSheet(
        u"#onboarding\\.status { background: rgba(%1,%2,%3,20); border-radius: 11px; }"_s.arg(status.red())
            .arg(status.green())
            .arg(status.blue()));
    auto* statusRow = new QHBoxLayout(statusBadge);
    statusRow->setContentsMargins(12, 5, 12, 5);
    statusRow->setSpacing(5);
    auto* dot = new QWidget(statusBadge);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(u"background: %1; border-radius: 4px;"_s.arg(status.name()));
    statusRow->addWidget(dot);
    auto* statusText = label(locText(granted ? "onboarding.granted" : "onboarding.notGranted"), 12, QFont::Medium,
                             status, statusBadge);
    statusText->setObjectName(u"onboarding.statusText"_s);
    statusRow->addWidget(statusText);
    column->addWidget(statusBadge, 0, Qt::AlignHCenter);

    if (!granted) {
        const bool microphone = currentStep_ == 1;
        PillButton::Look look;
        look.foreground = Qt::white;
        look.background = Palette::accentBlue();
        look.radius = 10;
        look.padding = QMargins(20, 10, 20, 10);
        look.textPoints = 13;
        look.textWeight = QFont::DemiBold;
        look.symbolPoints = 12;
        look.spacing = 6;
        auto* action =
            new PillButton(microphone ? u"checkmark.shield.fill"_s : u"gear"_s,
                           locText(microphone ? "onboarding.allowMic" : "onboarding.openSettings"), look, page);
        action->setObjectName(u"onboarding.request"_s);
        // The page shown when pressed decides what is asked for.
        connect(action, &QAbstractButton::clicked, this, [this] { requestPermission(currentStep_); });
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
    return page;
}

QWidget* OnboardingView::memoryPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new MemoryLinkBadge(48, 22, page), 0, Qt::AlignHCenter);
    column->addWidget(label(locText("onboarding.memoryTitle"), 16, QFont::DemiBold, Palette::slate800(), page), 0,
                      Qt::AlignHCenter);
    auto* desc = label(locText("onboarding.memoryDesc"), 13, QFont::Normal, Palette::slate500(), page);
    desc->setWordWrap(true);
    desc->setAlignment(Qt::AlignHCenter);
    desc->setFixedWidth(320);
    desc->setMinimumHeight(desc->heightForWidth(320));
    column->addWidget(desc, 0, Qt::AlignHCenter);
    column->addSpacing(2);
    auto* bullets = new MemoryLinkDisclosureBullets(MemoryLinkDisclosureBullets::standardPoints(), page);
    bullets->setFixedWidth(330);
    column->addWidget(bullets, 0, Qt::AlignHCenter);
    return page;
}

} // namespace ostrel
