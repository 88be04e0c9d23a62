#include "ui/guide/GettingStartedGuideView.h"

#include "foundation/Loc.h"
#include "ui/MainWindowStyle.h"
#include "ui/Palette.h"
#include "ui/guide/GuideCards.h"
#include "ui/guide/PracticeMaterialFiles.h"

#include <QLabel>

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::fill;
using mainwindow::label;

namespace {

QString locText(const QString& key) { return Loc::shared().t(key); }

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    fill(line, Palette::slate100());
    return line;
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

struct StepTexts {
    GettingStartedGuideStep step;
    const char* pill;
    const char* eyebrow;
    const char* title;
    const char* subtitle;
};

constexpr StepTexts steps[] = {
    {GettingStartedGuideStep::hotkeys, "gettingStarted.summaryStepA", "gettingStarted.stepA",
     "gettingStarted.hotkeyWindowTitle", "gettingStarted.hotkeyWindowSubtitle"},
    {GettingStartedGuideStep::voicePractice, "gettingStarted.summaryStepB1", "gettingStarted.stepB1",
     "gettingStarted.voiceWindowTitle", "gettingStarted.voiceWindowSubtitle"},
    {GettingStartedGuideStep::advancedContext, "gettingStarted.summaryStepB2", "gettingStarted.stepB2",
     "gettingStarted.advancedWindowTitle", "gettingStarted.advancedWindowSubtitle"},
};

} // namespace

GettingStartedGuideView::GettingStartedGuideView(GettingStartedGuideStep step, std::function<void()> onClose,
                                                 QWidget* parent)
    : QWidget(parent), step_(step), onClose_(std::move(onClose)) {
    setMinimumSize(900, 640);
    fill(this, Palette::pageBackground());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    preparePracticeWorkspace(false);
    build();
    connect(&Loc::shared(), &ObservableObject::changed, this, &GettingStartedGuideView::build);
}

void GettingStartedGuideView::resetPractice() { browserActionError_.reset(); }

void GettingStartedGuideView::preparePracticeWorkspace(bool resetFirst) {
    if (resetFirst) resetPractice();
    try {
        const PracticeAssets assets = PracticeMaterialFiles::writePracticeAssets();
        practiceWorkspaceImage_ = QImage(assets.imagePath);
    } catch (const Error& error) {
        browserActionError_ = error.description(); // the image shown before stays
    }
}

void GettingStartedGuideView::setStep(GettingStartedGuideStep step) {
    step_ = step;
    if (step_ == GettingStartedGuideStep::advancedContext) preparePracticeWorkspace(true);
    build();
}

void GettingStartedGuideView::build() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    clear(column);
    const int index = static_cast<int>(step_);

    auto* header = new QWidget(this);
    fill(header, Qt::white);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 18, 24, 10);
    headerColumn->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(
        label(locText(u"gettingStarted.guideWindowTitle"_s), 22, QFont::Black, Palette::slate900(), header));
    titleRow->addStretch(1);
    PillButton::Look closeLook;
    closeLook.foreground = Palette::slate500();
    closeLook.background = Palette::slate50();
    closeLook.radius = 14;
    closeLook.padding = QMargins(7, 7, 7, 7);
    closeLook.symbolPoints = 12;
    closeLook.symbolWeight = QFont::Bold;
    closeLook.minimumSize = QSize(28, 28);
    auto* close = new PillButton(u"xmark"_s, QString(), closeLook, header);
    close->setObjectName(u"guide.close"_s);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    titleRow->addWidget(close);
    headerColumn->addLayout(titleRow);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(10);
    for (const StepTexts& s : steps) {
        const int i = static_cast<int>(s.step);
        pills->addWidget(new GuideProgressPill(locText(QString::fromLatin1(s.pill)), i == index, i < index, header));
    }
    pills->addStretch(1);
    headerColumn->addLayout(pills);
    column->addWidget(header);
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* area = new QWidget;
    fill(area, Palette::pageBackground());
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(28, 28, 28, 28);
    areaColumn->setSpacing(24);
    const StepTexts& texts = steps[index];
    QWidget* content = nullptr;
    if (step_ == GettingStartedGuideStep::advancedContext) {
        content = new QWidget;
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(12);
        if (browserActionError_)
            inner->addWidget(new GuideInlineNotice(*browserActionError_, Palette::accentAmber(), content));
        if (!practiceWorkspaceImage_.isNull()) {
            auto* image = new QLabel(content);
            image->setObjectName(u"guide.practiceImage"_s);
            image->setPixmap(QPixmap::fromImage(practiceWorkspaceImage_.scaledToWidth(360, Qt::SmoothTransformation)));
            inner->addWidget(image, 0, Qt::AlignLeft);
        }
    }
    card_ = new GuideSectionCard(locText(QString::fromLatin1(texts.eyebrow)), locText(QString::fromLatin1(texts.title)),
                                 locText(QString::fromLatin1(texts.subtitle)), content, area);
    areaColumn->addWidget(card_);
    areaColumn->addStretch(1);
    scroll->setWidget(area);
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));

    auto* footer = new QWidget(this);
    fill(footer, Qt::white);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(28, 18, 28, 18);
    footerRow->setSpacing(12);
    if (step_ != GettingStartedGuideStep::hotkeys) {
        auto* back =
            new ActionPillButton(locText(u"gettingStarted.back"_s), ActionPillButton::Prominence::secondary, footer);
        connect(back, &QAbstractButton::clicked, this, &GettingStartedGuideView::goBack);
        footerRow->addWidget(back);
    }
    footerRow->addStretch(1);
    auto* skip =
        new ActionPillButton(locText(u"gettingStarted.skip"_s), ActionPillButton::Prominence::secondary, footer);
    connect(skip, &QAbstractButton::clicked, this, &GettingStartedGuideView::skipCurrentStep);
    footerRow->addWidget(skip);
    const bool last = step_ == GettingStartedGuideStep::advancedContext;
    auto* next = new ActionPillButton(locText(last ? u"gettingStarted.finishGuide"_s : u"gettingStarted.continue"_s),
                                      ActionPillButton::Prominence::primary, footer);
    connect(next, &QAbstractButton::clicked, this, &GettingStartedGuideView::continueFromCurrentStep);
    footerRow->addWidget(next);
    column->addWidget(footer);
}

void GettingStartedGuideView::continueFromCurrentStep() {
    if (step_ == GettingStartedGuideStep::advancedContext) {
        if (onClose_) onClose_();
        return;
    }
    setStep(static_cast<GettingStartedGuideStep>(static_cast<int>(step_) + 1));
}

void GettingStartedGuideView::skipCurrentStep() { continueFromCurrentStep(); }

void GettingStartedGuideView::goBack() {
    if (step_ == GettingStartedGuideStep::hotkeys) return;
    setStep(static_cast<GettingStartedGuideStep>(static_cast<int>(step_) - 1));
}

} // namespace ostrel
