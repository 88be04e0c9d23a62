#include "ui/guide/GettingStartedGuideView.h"

#include "foundation/Loc.h"
#include "foundation/PermissionManager.h"
#include "hotkeys/HotkeyLabels.h"
#include "ui/guide/DeliverTextController.h"
#include "ui/guide/GuideCards.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuidePracticeRecording.h"
#include "ui/guide/GuideTutorial.h"
#include "ui/guide/PracticeMaterialFiles.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/onboarding/BetaBadge.h"
#include "ui/onboarding/GuideCards.h"
#include "ui/onboarding/GuideKeyboardHero.h"
#include "ui/onboarding/GuideTiles.h"
#include "ui/onboarding/OnboardingSymbol.h"
#include "ui/parts/Palette.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::fill;
using mainwindow::label;

// The frame a practice field sits in: white, with a border that turns blue and 2 wide while the
// field is armed. It outlives step changes, so what the user typed stays.
class PracticeFieldBox : public QWidget {
public:
    PracticeFieldBox(DeliverTextController* controller, QWidget* parent)
        : QWidget(parent), controller_(controller), field_(new GuideDeliverRichTextView(controller, this)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(6, 6, 6, 6);
        column->addWidget(field_);
        connect(controller, &ObservableObject::changed, this, qOverload<>(&QWidget::update));
    }
    GuideDeliverRichTextView* field() const { return field_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool armed = controller_ && controller_->isTargetArmed.get();
        const double width = armed ? 2 : 1;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 12, 12);
        painter.fillPath(shape, Qt::white);
        painter.setPen(QPen(armed ? Palette::accentBlue() : Palette::slate200(), width));
        painter.drawPath(shape);
    }

private:
    QPointer<DeliverTextController> controller_;
    GuideDeliverRichTextView* field_;
};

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
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr); // gone from the view at once, freed when control returns
            w->deleteLater();
        }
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

// The white rounded card the last step's page fills.
class AdvancedCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -3.5);
        QPainterPath shadow;
        shadow.addRoundedRect(card.translated(0, 3), 22, 22);
        painter.fillPath(shadow, QColor(0, 0, 0, 10));
        QPainterPath shape;
        shape.addRoundedRect(card, 22, 22);
        painter.fillPath(shape, Qt::white);
        painter.setPen(QPen(Palette::slate100(), 1));
        painter.drawPath(shape);
    }
};

} // namespace

GettingStartedGuideView::GettingStartedGuideView(GettingStartedGuideStep step, std::function<void()> onClose,
                                                 QWidget* parent)
    : QWidget(parent), step_(step), onClose_(std::move(onClose)), hotkeys_(GuideHotkeys::sharedOwned()),
      recording_(GuidePracticeRecording::sharedOwned()), deliverTextController_(new DeliverTextController(this)),
      voicePracticeDeliverController_(new DeliverTextController(this)) {
    setMinimumSize(900, 640);
    fill(this, Palette::pageBackground());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    voiceBox_ = new PracticeFieldBox(voicePracticeDeliverController_, this);
    voiceBox_->setObjectName(u"guide.voiceBox"_s);
    advancedBox_ = new PracticeFieldBox(deliverTextController_, this);
    advancedBox_->setObjectName(u"guide.advancedBox"_s);
    parkFields();

    handleAppear();
    build();
    connect(&Loc::shared(), &ObservableObject::changed, this, &GettingStartedGuideView::build);
    connect(hotkeys_.get(), &ObservableObject::changed, this, &GettingStartedGuideView::refresh);
    connect(recording_.get(), &ObservableObject::changed, this, &GettingStartedGuideView::refresh);
    connect(deliverTextController_, &ObservableObject::changed, this, &GettingStartedGuideView::refresh);
    connect(voicePracticeDeliverController_, &ObservableObject::changed, this, &GettingStartedGuideView::refresh);
    // Only presses made while the guide is shown count.
    hotkeys_->lastDetectedHotkeyPulse.subscribe(this, [this](int) { handleHotkeyPulse(); });
    recording_->practiceTranscriptStatus.subscribe(
        this, [this](PracticeTranscriptStatus status) { handlePracticeStatusChange(status); });
}

GettingStartedGuideView::~GettingStartedGuideView() { handleDisappear(); }

bool GettingStartedGuideView::chinese() const { return Loc::shared().language.get() == Loc::kChinese; }

// ---- Appearing, disappearing and the practice switches ----

void GettingStartedGuideView::handleAppear() {
    appeared_ = true;
    PermissionManager::shared().refresh();
    preparePracticeWorkspace(false);
    syncPracticeModes();
}

void GettingStartedGuideView::handleDisappear() {
    if (!appeared_) return;
    appeared_ = false;
    hotkeys_->setHotkeyPreviewOnly(false);
    recording_->setPracticeTranscriptEnabled(false);
    if (!recording_->activePracticeTranscriptSession() && !recording_->isRecording.get() &&
        !recording_->isProcessing.get())
        recording_->clearPracticeTranscript();
}

void GettingStartedGuideView::syncPracticeModes() {
    const bool bothConfirmed = transcriptHotkeyConfirmed_ && screenshotHotkeyConfirmed_;
    hotkeys_->setHotkeyPreviewOnly(step_ == GettingStartedGuideStep::hotkeys && !bothConfirmed);
    const bool practice = step_ == GettingStartedGuideStep::voicePractice && bothConfirmed;
    recording_->setPracticeTranscriptEnabled(practice);
    if (!practice && !recording_->activePracticeTranscriptSession() && !recording_->isRecording.get() &&
        !recording_->isProcessing.get())
        recording_->clearPracticeTranscript();
}

void GettingStartedGuideView::confirm(bool& flag) {
    if (flag) return;
    flag = true;
    syncPracticeModes();
}

void GettingStartedGuideView::handleHotkeyPulse() {
    const int pulse = hotkeys_->lastDetectedHotkeyPulse.get();
    const std::optional<QString>& detected = hotkeys_->lastDetectedHotkey.get();
    if (pulse == lastHandledHotkeyPulse_ || !detected) return;
    lastHandledHotkeyPulse_ = pulse;
    const QString hotkey = *detected;
    const bool isTranscript = hotkey == hotkeys_->transcriptHotkey.get();
    const bool isScreenshot = hotkey == hotkeys_->screenshotHotkey.get();
    if (isTranscript) confirm(transcriptHotkeyConfirmed_);
    if (isScreenshot) confirm(screenshotHotkeyConfirmed_);
    if (transcriptHotkeyConfirmed_ && screenshotHotkeyConfirmed_)
        hotkeyMessage_ = locText(u"gettingStarted.hotkeyStepDone"_s);
    else if (isTranscript)
        hotkeyMessage_ =
            guideHotkeyText(locText(u"gettingStarted.hotkeyVoiceDetected"_s), hotkeys_->transcriptHotkey.get());
    else if (isScreenshot)
        hotkeyMessage_ =
            guideHotkeyText(locText(u"gettingStarted.hotkeyScreenshotDetected"_s), hotkeys_->screenshotHotkey.get());
    syncPracticeModes();
    refresh();
}

// ---- Steps ----

void GettingStartedGuideView::setStep(GettingStartedGuideStep step) {
    if (step == step_) return;
    step_ = step;
    if (step_ == GettingStartedGuideStep::advancedContext) preparePracticeWorkspace(true);
    syncPracticeModes();
    buildStepArea();
    refresh();
}

void GettingStartedGuideView::continueFromCurrentStep() {
    if (!canContinue()) return;
    if (step_ == GettingStartedGuideStep::advancedContext) {
        if (onClose_) onClose_();
        return;
    }
    setStep(static_cast<GettingStartedGuideStep>(static_cast<int>(step_) + 1));
}

void GettingStartedGuideView::skipCurrentStep() {
    if (step_ == GettingStartedGuideStep::advancedContext) {
        if (onClose_) onClose_();
        return;
    }
    setStep(static_cast<GettingStartedGuideStep>(static_cast<int>(step_) + 1));
}

void GettingStartedGuideView::goBack() {
    if (step_ == GettingStartedGuideStep::hotkeys) return;
    setStep(static_cast<GettingStartedGuideStep>(static_cast<int>(step_) - 1));
}

// ---- Practice ----

void GettingStartedGuideView::resetPractice() {
    activityMessage_.reset();
    browserActionError_.reset();
    deliverTextController_->reset();
    recording_->resetAllSessionState();
    refresh();
}

void GettingStartedGuideView::preparePracticeWorkspace(bool resetFirst) {
    if (resetFirst) resetPractice();
    try {
        const PracticeAssets assets = PracticeMaterialFiles::writePracticeAssets();
        practiceWorkspaceImage_ = assets.image;
    } catch (const Error& error) {
        browserActionError_ = error.description(); // the image shown before stays
    }
    refresh();
}

void GettingStartedGuideView::clearVoicePractice() {
    activityMessage_.reset();
    voicePracticeDeliverController_->reset();
    recording_->clearPracticeTranscript();
    refresh();
}

void GettingStartedGuideView::handlePracticeStatusChange(PracticeTranscriptStatus status) {
    if (status != PracticeTranscriptStatus::success) return;
    const std::optional<PracticeTranscriptResult>& result = recording_->practiceTranscriptResult.get();
    if (step_ == GettingStartedGuideStep::advancedContext && result) {
        QList<QUrl> images;
        for (const DLMaterial& material : result->materials) {
            const auto kind = material.type.kind;
            if (kind == DLMaterialType::Kind::screenshot || kind == DLMaterialType::Kind::imageFile)
                images << QUrl::fromLocalFile(material.type.filePath);
        }
        const auto delivered = deliverTextController_->deliver(result->composedText, images);
        if (delivered.textInserted || delivered.imagesInserted > 0)
            activityMessage_ = chinese() ? u"这一轮已经完成。语音和上下文组合后的结果已经写入右侧输入框。"_s
                                         : u"This pass is complete. The combined result from your voice and captured "
                                           u"context has been delivered into the editor on the right."_s;
        else
            activityMessage_ = chinese() ? u"在结束录音前，点击右侧输入框一次，告诉 Ostrel 要把结果送到这里。"_s
                                         : u"Before you finish recording, click the deliver field so Ostrel knows "
                                           u"where to place the result."_s;
    } else {
        if (result) voicePracticeDeliverController_->deliver(result->composedText, {});
        activityMessage_ = locText(u"gettingStarted.voiceCompletedNotice"_s);
    }
    refresh();
}

// ---- Derived values ----

bool GettingStartedGuideView::hasCompletedVoicePractice() const {
    return recording_->practiceTranscriptResult.get().has_value() ||
           voicePracticeDeliverController_->hasDeliveredResult.get();
}

QList<DLMaterial> GettingStartedGuideView::practiceMaterials() const {
    const auto& result = recording_->practiceTranscriptResult.get();
    return result ? result->materials : recording_->dictalineMaterials.get();
}

namespace {
int countOf(const QList<DLMaterial>& materials, DLMaterialType::Kind kind) {
    return int(
        std::count_if(materials.begin(), materials.end(), [kind](const DLMaterial& m) { return m.type.kind == kind; }));
}
} // namespace

int GettingStartedGuideView::practiceScreenshotCount() const {
    return countOf(practiceMaterials(), DLMaterialType::Kind::screenshot);
}
int GettingStartedGuideView::practiceImageFileCount() const {
    return countOf(practiceMaterials(), DLMaterialType::Kind::imageFile);
}
bool GettingStartedGuideView::practiceHasSelectedText() const {
    return countOf(practiceMaterials(), DLMaterialType::Kind::selectedText) > 0;
}

QString GettingStartedGuideView::voiceStatusTextKey(PracticeTranscriptStatus status) {
    switch (status) {
    case PracticeTranscriptStatus::idle:
        return u"gettingStarted.voiceStatusReady"_s;
    case PracticeTranscriptStatus::recording:
        return u"gettingStarted.voiceStatusRecording"_s;
    case PracticeTranscriptStatus::processing:
        return u"gettingStarted.voiceStatusProcessing"_s;
    case PracticeTranscriptStatus::success:
        return u"gettingStarted.voiceStatusSuccess"_s;
    case PracticeTranscriptStatus::noSpeech:
        return u"gettingStarted.voiceStatusNoSpeech"_s;
    case PracticeTranscriptStatus::cancelled:
        return u"gettingStarted.voiceStatusCancelled"_s;
    case PracticeTranscriptStatus::failed:
        return u"gettingStarted.voiceStatusFailed"_s;
    }
    return u"gettingStarted.voiceStatusReady"_s;
}

QColor GettingStartedGuideView::voiceStatusColour(PracticeTranscriptStatus status) {
    switch (status) {
    case PracticeTranscriptStatus::recording:
    case PracticeTranscriptStatus::processing:
        return Palette::accentBlue();
    case PracticeTranscriptStatus::success:
        return Palette::accentGreen();
    case PracticeTranscriptStatus::noSpeech:
    case PracticeTranscriptStatus::failed:
        return Palette::accentAmber();
    case PracticeTranscriptStatus::idle:
    case PracticeTranscriptStatus::cancelled:
        return Palette::slate400();
    }
    return Palette::slate400();
}

QString GettingStartedGuideView::voiceStatusTextKey() const {
    return voiceStatusTextKey(recording_->practiceTranscriptStatus.get());
}

QStringList GettingStartedGuideView::workflowStepLabels() const {
    return chinese() ? QStringList{u"表达"_s, u"取材"_s, u"送达"_s}
                     : QStringList{u"Speak"_s, u"Capture"_s, u"Deliver"_s};
}

QString GettingStartedGuideView::screenshotHintText() const {
    const QString hotkey = hotkeyLabel(hotkeys_->screenshotHotkey.get());
    return chinese() ? u"录音时按 "_s + hotkey + u" 截取这张图，大概框住需要的区域即可。"_s
                     : u"Use "_s + hotkey + u" while recording to capture this image."_s;
}

bool GettingStartedGuideView::isStepCompleted(GettingStartedGuideStep step) const {
    switch (step) {
    case GettingStartedGuideStep::hotkeys:
        return transcriptHotkeyConfirmed_ && screenshotHotkeyConfirmed_;
    case GettingStartedGuideStep::voicePractice:
        return hasCompletedVoicePractice();
    case GettingStartedGuideStep::advancedContext:
        return deliverTextController_->hasDeliveredResult.get();
    }
    return false;
}

// ---- Building ----

void GettingStartedGuideView::parkFields() {
    for (PracticeFieldBox* box : {voiceBox_, advancedBox_}) {
        box->hide();
        box->setParent(this);
    }
    voicePracticeDeliverController_->setTextView(nullptr);
    deliverTextController_->setTextView(nullptr);
}

QWidget* GettingStartedGuideView::slot(QWidget* parent, std::function<void(QVBoxLayout*, QWidget*)> fillSlot) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<QWidget> guard(box);
    refreshers_.push_back([guard, column, fillSlot] {
        if (!guard) return;
        clear(column);
        fillSlot(column, guard);
        guard->setVisible(column->count() > 0);
    });
    return box;
}

void GettingStartedGuideView::build() {
    parkFields();
    refreshers_.clear();
    auto* column = static_cast<QVBoxLayout*>(layout());
    clear(column);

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
    pillsRow_ = new QWidget(header);
    headerColumn->addWidget(pillsRow_);
    auto* pills = new QHBoxLayout(pillsRow_);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(10);
    column->addWidget(header);
    column->addWidget(divider(this));

    stepArea_ = new QWidget(this);
    auto* areaColumn = new QVBoxLayout(stepArea_);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(stepArea_, 1);
    column->addWidget(divider(this));

    auto* footer = new QWidget(this);
    fill(footer, Qt::white);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(28, 18, 28, 18);
    footerRow->setSpacing(12);
    backButton_ =
        new ActionPillButton(locText(u"gettingStarted.back"_s), ActionPillButton::Prominence::secondary, footer);
    backButton_->setObjectName(u"guide.back"_s);
    connect(backButton_, &QAbstractButton::clicked, this, &GettingStartedGuideView::goBack);
    footerRow->addWidget(backButton_);
    footerRow->addStretch(1);
    auto* skip =
        new ActionPillButton(locText(u"gettingStarted.skip"_s), ActionPillButton::Prominence::secondary, footer);
    skip->setObjectName(u"guide.skip"_s);
    connect(skip, &QAbstractButton::clicked, this, &GettingStartedGuideView::skipCurrentStep);
    footerRow->addWidget(skip);
    continueButton_ = new ActionPillButton(QString(), ActionPillButton::Prominence::primary, footer);
    continueButton_->setObjectName(u"guide.continue"_s);
    connect(continueButton_, &QAbstractButton::clicked, this, &GettingStartedGuideView::continueFromCurrentStep);
    footerRow->addWidget(continueButton_);
    column->addWidget(footer);

    buildStepArea();
    refresh();
}

void GettingStartedGuideView::buildStepArea() {
    if (!stepArea_) return;
    parkFields();
    refreshers_.clear();
    auto* areaColumn = static_cast<QVBoxLayout*>(stepArea_->layout());
    clear(areaColumn);
    card_ = nullptr;
    if (step_ == GettingStartedGuideStep::advancedContext) {
        auto* frame = new QWidget(stepArea_);
        fill(frame, Palette::pageBackground());
        auto* frameColumn = new QVBoxLayout(frame);
        frameColumn->setContentsMargins(18, 10, 18, 10);
        frameColumn->setSpacing(0);
        auto* card = new AdvancedCard(frame);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(20, 16, 20, 19);
        cardColumn->setSpacing(12);
        cardColumn->addWidget(buildAdvancedPage(), 1);
        frameColumn->addWidget(card, 1);
        areaColumn->addWidget(frame, 1);
        return;
    }
    auto* scroll = new QScrollArea(stepArea_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* area = new QWidget;
    fill(area, Palette::pageBackground());
    auto* inner = new QVBoxLayout(area);
    inner->setContentsMargins(28, 28, 28, 28);
    inner->setSpacing(24);
    const StepTexts& texts = steps[static_cast<int>(step_)];
    QWidget* content = step_ == GettingStartedGuideStep::hotkeys ? buildHotkeysPage() : buildVoicePage();
    card_ = new GuideSectionCard(locText(QString::fromLatin1(texts.eyebrow)), locText(QString::fromLatin1(texts.title)),
                                 locText(QString::fromLatin1(texts.subtitle)), content, area);
    inner->addWidget(card_);
    inner->addStretch(1);
    scroll->setWidget(area);
    areaColumn->addWidget(scroll, 1);
}

void GettingStartedGuideView::refresh() {
    if (!pillsRow_) return;
    auto* pills = pillsRow_->layout();
    clear(pills);
    const int index = static_cast<int>(step_);
    for (const StepTexts& s : steps) {
        auto* pill = new GuideProgressPill(locText(QString::fromLatin1(s.pill)), static_cast<int>(s.step) == index,
                                           isStepCompleted(s.step), pillsRow_);
        pills->addWidget(pill);
    }
    static_cast<QHBoxLayout*>(pills)->addStretch(1);
    backButton_->setVisible(step_ != GettingStartedGuideStep::hotkeys);
    const bool last = step_ == GettingStartedGuideStep::advancedContext;
    continueButton_->setContent(QString(),
                                locText(last ? u"gettingStarted.finishGuide"_s : u"gettingStarted.continue"_s));
    continueButton_->setEnabled(canContinue());
    for (const auto& refresher : refreshers_) refresher();
}

// ---- Step pages ----

QWidget* GettingStartedGuideView::buildHotkeysPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(slot(page, [this](QVBoxLayout* into, QWidget* parent) {
        const QString& transcript = hotkeys_->transcriptHotkey.get();
        const QString& screenshot = hotkeys_->screenshotHotkey.get();
        into->setSpacing(20);
        into->addWidget(new GuideKeyboardHero(transcript, screenshot, transcriptHotkeyConfirmed_,
                                              screenshotHotkeyConfirmed_, parent));
        auto* tiles = new QHBoxLayout;
        tiles->setSpacing(16);
        tiles->addWidget(
            new GettingStartedKeyTile(hotkeyLabel(transcript), locText(u"gettingStarted.hotkeyVoiceTitle"_s),
                                      guideHotkeyText(locText(u"gettingStarted.hotkeyVoiceDesc"_s), transcript),
                                      transcriptHotkeyConfirmed_, parent));
        tiles->addWidget(
            new GettingStartedKeyTile(hotkeyLabel(screenshot), locText(u"gettingStarted.hotkeyScreenshotTitle"_s),
                                      guideHotkeyText(locText(u"gettingStarted.hotkeyScreenshotDesc"_s), screenshot),
                                      screenshotHotkeyConfirmed_, parent));
        into->addLayout(tiles);
        if (hotkeyMessage_) {
            const bool done = transcriptHotkeyConfirmed_ && screenshotHotkeyConfirmed_;
            auto* notice =
                new GuideInlineNotice(*hotkeyMessage_, done ? Palette::accentGreen() : Palette::accentBlue(), parent);
            notice->setObjectName(u"guide.hotkeyNotice"_s);
            into->addWidget(notice);
        }
    }));
    return page;
}

QWidget* GettingStartedGuideView::buildVoicePage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new PromptBubble(locText(u"gettingStarted.voicePrompt"_s), page));
    column->addWidget(slot(page, [this](QVBoxLayout* into, QWidget* parent) {
        const PracticeTranscriptStatus status = recording_->practiceTranscriptStatus.get();
        const QColor colour = voiceStatusColour(status);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* dot = new QWidget(parent);
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(u"background: %1; border-radius: 4px;"_s.arg(colour.name()));
        row->addWidget(dot);
        auto* text = label(locText(voiceStatusTextKey(status)), 12, QFont::DemiBold, colour, parent);
        text->setObjectName(u"guide.voiceStatus"_s);
        row->addWidget(text);
        row->addStretch(1);
        if (voicePracticeDeliverController_->hasDeliveredResult.get()) {
            PillButton::Look look;
            look.foreground = Palette::accentBlue();
            look.background = Qt::transparent;
            look.textPoints = 12;
            look.textWeight = QFont::DemiBold;
            look.padding = QMargins(0, 0, 0, 0);
            auto* clearButton = new PillButton(QString(), locText(u"gettingStarted.clearPractice"_s), look, parent);
            clearButton->setObjectName(u"guide.clearPractice"_s);
            connect(clearButton, &QAbstractButton::clicked, this, &GettingStartedGuideView::clearVoicePractice);
            row->addWidget(clearButton);
        }
        into->addLayout(row);
    }));
    voiceBox_->setMinimumHeight(220);
    column->addWidget(voiceBox_);
    voiceBox_->show();
    voicePracticeDeliverController_->setTextView(voiceBox_->field()->textView());
    column->addWidget(slot(page, [this](QVBoxLayout* into, QWidget* parent) {
        const PracticeTranscriptStatus status = recording_->practiceTranscriptStatus.get();
        std::optional<std::pair<QString, QColor>> notice;
        if (status == PracticeTranscriptStatus::failed && recording_->practiceTranscriptErrorMessage.get())
            notice = {{*recording_->practiceTranscriptErrorMessage.get(), Palette::accentAmber()}};
        else if (status == PracticeTranscriptStatus::noSpeech)
            notice = {{locText(u"gettingStarted.voiceNoSpeechHint"_s), Palette::accentAmber()}};
        else if (status == PracticeTranscriptStatus::success)
            notice = {{locText(u"gettingStarted.voiceSuccessHint"_s), Palette::accentGreen()}};
        if (!notice) return;
        auto* shown = new GuideInlineNotice(notice->first, notice->second, parent);
        shown->setObjectName(u"guide.voiceNotice"_s);
        into->addWidget(shown);
    }));
    return page;
}

QWidget* GettingStartedGuideView::buildAdvancedPage() {
    const bool zh = chinese();
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* eyebrow = label(locText(u"gettingStarted.stepB2"_s).toUpper(), 10, QFont::Bold, Palette::accentBlue(), page);
    QFont eyebrowFont = eyebrow->font();
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    eyebrow->setFont(eyebrowFont);
    header->addWidget(eyebrow);
    header->addWidget(new BetaBadge(page));
    header->addWidget(
        label(locText(u"gettingStarted.advancedBadge"_s), 12, QFont::DemiBold, Palette::slate700(), page));
    header->addStretch(1);
    auto* reset =
        new ActionPillButton(zh ? u"重置本轮"_s : u"Reset Session"_s, ActionPillButton::Prominence::secondary, page);
    reset->setObjectName(u"guide.resetSession"_s);
    connect(reset, &QAbstractButton::clicked, this, &GettingStartedGuideView::resetPractice);
    header->addWidget(reset);
    column->addLayout(header);

    const QString title = zh ? u"完整演示一次说、取、送"_s : u"Place the full workflow video here"_s;
    const QString subtitle =
        zh ? u"这段视频就录下面这块真实操作区：先开始表达，再在结束前点中送达区，最后让结果回到输入框。"_s
           : u"Record the exact workspace below: click the target field, start speaking, "
             u"select or screenshot, and watch the result land in the editor."_s;
    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    auto* stage = new GuideTutorialVideoStage(zh ? u"演示视频"_s : u"Tutorial Video"_s, title, subtitle,
                                              workflowStepLabels(), u"dictaline-guide.mp4"_s, 240.0 / 277.0, page);
    left->addWidget(stage, 1);
    left->addWidget(new GuideTutorialMetaCard(title, subtitle, workflowStepLabels(), page));
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    right->addWidget(new GuideSampleSpeechCard(
        zh ? u"示例说法"_s : u"Suggested line"_s,
        zh ? u"我想把这段内容和这张图一起带上，放到接下来要输入的地方。"_s
           : u"I want to bring this text and this image along into the next place I'm about to type."_s,
        page));

    auto* panels = new QHBoxLayout;
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(10);
    auto* textContent = new QWidget;
    auto* textColumn = new QVBoxLayout(textContent);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(10);
    auto* copy =
        label(zh ? u"拖选这一行试试。\n\n再试试截图。"_s : u"Drag to select this line.\n\nThen try a screenshot."_s, 14,
              QFont::Medium, Palette::slate800(), textContent);
    copy->setObjectName(u"guide.practiceCopy"_s);
    copy->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copy->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    copy->setContentsMargins(0, 4, 0, 4);
    auto* copyScroll = new QScrollArea(textContent);
    copyScroll->setFrameShape(QFrame::NoFrame);
    copyScroll->setWidgetResizable(true);
    copyScroll->setWidget(copy);
    copyScroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    textColumn->addWidget(copyScroll, 1);
    textColumn->addWidget(slot(textContent, [this, zh](QVBoxLayout* into, QWidget* parent) {
        if (!practiceHasSelectedText()) return;
        auto* chip = new QWidget(parent);
        chip->setObjectName(u"guide.selectionChip"_s);
        chip->setStyleSheet(u"#guide\\.selectionChip { background: rgba(16,185,129,20); border-radius: 10px; }"_s);
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 7, 10, 7);
        row->setSpacing(8);
        auto* dot = new QWidget(chip);
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(u"background: #10B981; border-radius: 4px;"_s);
        row->addWidget(dot);
        row->addWidget(label(zh ? u"已捕获选中文本"_s : u"Selected text captured"_s, 12, QFont::DemiBold,
                             Palette::accentGreen(), chip));
        into->addWidget(chip, 0, Qt::AlignLeft);
    }));
    panels->addWidget(new GuideWorkspacePanel(zh ? u"文本取材"_s : u"Selectable Text"_s,
                                              zh ? u"下面两行是可直接拖拽选中的练习文本。"_s
                                                 : u"Start recording and drag to select part of this copy."_s,
                                              textContent, page),
                      1);

    auto* shotContent = slot(nullptr, [this, zh](QVBoxLayout* into, QWidget* parent) {
        auto* layers = new QWidget(parent);
        auto* grid = new QGridLayout(layers);
        grid->setContentsMargins(0, 0, 0, 0);
        if (!practiceWorkspaceImage_.isNull()) {
            auto* image = new ScaledImageView(practiceWorkspaceImage_, 12, layers);
            image->setObjectName(u"guide.practiceImage"_s);
            grid->addWidget(image, 0, 0);
        } else {
            grid->addWidget(new OnboardingSymbol(u"photo"_s, 26, Palette::slate300(), {}, layers), 0, 0,
                            Qt::AlignCenter);
        }
        const int count = practiceScreenshotCount() + practiceImageFileCount();
        if (count >= 1) {
            const QString text =
                zh ? u"已捕获 "_s + QString::number(count) + u" 项"_s : QString::number(count) + u" captured"_s;
            auto* badge = label(text, 11, QFont::DemiBold, Palette::accentBlue(), layers);
            badge->setObjectName(u"guide.captureBadge"_s);
            badge->setStyleSheet(badge->styleSheet() +
                                 u" background: rgba(255,255,255,240); border-radius: 11px; padding: 6px 10px;"_s);
            grid->addWidget(badge, 0, 0, Qt::AlignRight | Qt::AlignBottom);
            grid->setContentsMargins(0, 0, 0, 0);
            badge->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(0);
            badge->setParent(layers);
        }
        into->addWidget(layers, 1);
    });
    panels->addWidget(
        new GuideWorkspacePanel(zh ? u"截图取材"_s : u"Screenshot Area"_s, screenshotHintText(), shotContent, page), 1);
    auto* panelsBox = new QWidget(page);
    panelsBox->setLayout(panels);
    panelsBox->setFixedHeight(320);
    right->addWidget(panelsBox);

    auto* deliver = new QVBoxLayout;
    deliver->setSpacing(6);
    deliver->addWidget(label(zh ? u"送达区"_s : u"Deliver"_s, 13, QFont::Bold, Palette::slate900(), page));
    auto* hint = label(zh ? u"在结束前单击这里，把光标落到这个输入框，结果就会送到这里。"_s
                          : u"Click the input first to place focus."_s,
                       12, QFont::Normal, Palette::slate500(), page);
    hint->setWordWrap(true);
    deliver->addWidget(hint);
    deliver->addWidget(advancedBox_, 1);
    advancedBox_->setMinimumHeight(80);
    advancedBox_->show();
    deliverTextController_->setTextView(advancedBox_->field()->textView());
    right->addLayout(deliver, 1);
    columns->addLayout(right, 1);
    column->addLayout(columns, 1);

    column->addWidget(slot(page, [this](QVBoxLayout* into, QWidget* parent) {
        into->setSpacing(12);
        if (activityMessage_) {
            auto* notice = new GuideInlineNotice(
                *activityMessage_,
                deliverTextController_->hasDeliveredResult.get() ? Palette::accentGreen() : Palette::accentBlue(),
                parent);
            notice->setObjectName(u"guide.activityNotice"_s);
            into->addWidget(notice);
        }
        if (browserActionError_) {
            auto* notice = new GuideInlineNotice(*browserActionError_, Palette::accentAmber(), parent);
            notice->setObjectName(u"guide.errorNotice"_s);
            into->addWidget(notice);
        }
    }));
    return page;
}

} // namespace ostrel
