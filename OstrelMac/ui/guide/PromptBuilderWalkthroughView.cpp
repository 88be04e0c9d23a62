#include "ui/guide/PromptBuilderWalkthroughView.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyLabels.h"
#include "ui/guide/GuideCards.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuideVideo.h"
#include "ui/guide/PromptBuilderWalkthroughCards.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/parts/Palette.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::fill;
using Step = PromptBuilderWalkthroughStep;

namespace {

constexpr int kStepCount = 6;
// Every clip of the walkthrough is framed at the recordings' 1280 × 846.
constexpr double kStageAspect = 1280.0 / 846.0;

QString promptHotkey() { return GuideHotkeys::shared().promptHotkey.get(); }
QString screenshotHotkey() { return GuideHotkeys::shared().screenshotHotkey.get(); }

// "before" + hotkey + "after", the hotkey inserted as it is shown.
QString withHotkey(const char* englishBefore, const char* englishAfter, const char* chineseBefore,
                   const char* chineseAfter, const QString& hotkey) {
    return walkthroughText(englishBefore, chineseBefore) + hotkeyLabel(hotkey) +
           walkthroughText(englishAfter, chineseAfter);
}

QLabel* text(const QString& value, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    QLabel* l = mainwindow::label(value, points, weight, colour, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A step's pill: a wide blue capsule for the current step, a grey dot for the others.
class StepPill : public QAbstractButton {
public:
    StepPill(bool current, QWidget* parent) : QAbstractButton(parent), current_(current) {
        setFixedSize(current ? 26 : 8, 8);
        setCursor(Qt::PointingHandCursor);
        setCheckable(false);
    }
    bool isCurrent() const { return current_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(capsulePath(QRectF(rect())), current_ ? Palette::accentBlue() : Palette::slate200());
    }

private:
    bool current_;
};

} // namespace

const QList<PromptBuilderWalkthroughStep>& allPromptBuilderWalkthroughSteps() {
    static const QList<Step> steps = {Step::startCapture,    Step::selectText,   Step::screenshot,
                                      Step::filesAndFolders, Step::buildAndSend, Step::fullDemo};
    return steps;
}

std::optional<PromptBuilderWalkthroughStep> promptBuilderWalkthroughStep(int rawValue) {
    if (rawValue < 0 || rawValue >= kStepCount) return std::nullopt;
    return static_cast<Step>(rawValue);
}

QString videoName(PromptBuilderWalkthroughStep step) {
    switch (step) {
    case Step::startCapture:
        return u"promptbuilder-start.mp4"_s;
    case Step::selectText:
        return u"promptbuilder-select-text.mp4"_s;
    case Step::screenshot:
        return u"promptbuilder-screenshot.mp4"_s;
    case Step::filesAndFolders:
        return u"promptbuilder-files-folders.mp4"_s;
    case Step::buildAndSend:
        return u"promptbuilder-build-send.mp4"_s;
    case Step::fullDemo:
        return u"promptbuilder-full-demo.mp4"_s;
    }
    return {};
}

PromptBuilderWalkthroughView::PromptBuilderWalkthroughView(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)) {
    fill(this, Palette::pageBackground());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fill(scroll_->viewport(), Palette::pageBackground());
    column->addWidget(scroll_, 1);

    auto* footer = new QWidget(this);
    fill(footer, Palette::pageBackground());
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(28, 16, 28, 28);
    row->setSpacing(12);
    back_ = new ActionPillButton(QString(), ActionPillButton::Prominence::secondary, footer);
    // Hidden on the first step, yet keeping its place.
    QSizePolicy keep = back_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    back_->setSizePolicy(keep);
    connect(back_, &QAbstractButton::clicked, this, &PromptBuilderWalkthroughView::goBack);
    forward_ = new ActionPillButton(QString(), ActionPillButton::Prominence::primary, footer);
    connect(forward_, &QAbstractButton::clicked, this, &PromptBuilderWalkthroughView::advanceOrFinish);
    row->addWidget(back_);
    row->addStretch(1);
    row->addWidget(forward_);
    column->addWidget(footer);

    rebuildPage();
    connect(&Loc::shared(), &ObservableObject::changed, this, &PromptBuilderWalkthroughView::rebuildPage);
    connect(&GuideHotkeys::shared(), &ObservableObject::changed, this, &PromptBuilderWalkthroughView::rebuildPage);
}

QAbstractButton* PromptBuilderWalkthroughView::backButton() const { return back_; }
QAbstractButton* PromptBuilderWalkthroughView::forwardButton() const { return forward_; }

void PromptBuilderWalkthroughView::setCurrentStep(PromptBuilderWalkthroughStep step) {
    if (step == step_) return;
    step_ = step;
    rebuildPage();
}

void PromptBuilderWalkthroughView::goBack() {
    const int raw = static_cast<int>(step_);
    if (raw == 0) return;
    if (const auto previous = promptBuilderWalkthroughStep(raw - 1)) setCurrentStep(*previous);
}

void PromptBuilderWalkthroughView::advanceOrFinish() {
    if (const auto next = promptBuilderWalkthroughStep(static_cast<int>(step_) + 1)) {
        setCurrentStep(*next);
        return;
    }
    if (onClose_) onClose_();
}

QString PromptBuilderWalkthroughView::counterText() const {
    return u"%1 / %2"_s.arg(static_cast<int>(step_) + 1).arg(kStepCount);
}

QString PromptBuilderWalkthroughView::stepTitle() const {
    switch (step_) {
    case Step::startCapture:
        return walkthroughText("Start a Capture", "开始一次采集");
    case Step::selectText:
        return walkthroughText("Select Text", "选择文字");
    case Step::screenshot:
        return walkthroughText("Screenshot a Region", "截取屏幕区域");
    case Step::filesAndFolders:
        return walkthroughText("Add Files and Folders", "加入文件与文件夹");
    case Step::buildAndSend:
        return walkthroughText("Build and Send", "生成并发送");
    case Step::fullDemo:
        return walkthroughText("Watch Full Demo", "完整演示");
    }
    return {};
}

QString PromptBuilderWalkthroughView::stepDescription() const {
    switch (step_) {
    case Step::startCapture:
        return walkthroughText("Press the hotkey once to start capturing. While capturing, you can keep speaking and "
                               "collecting materials.",
                               "按一次快捷键开始采集。采集中你可以继续说出意图并补充材料。");
    case Step::selectText:
        return walkthroughText(
            "While capturing, highlight text to add it as material. This works in supported "
            "browsers, documents, and editors.",
            "采集中选中文字，即可把它加入本次提示词材料。这个动作适用于受支持的浏览器、文档和编辑器。");
    case Step::screenshot:
        return walkthroughText("Capture any area of your screen as image material.",
                               "截取屏幕上的任意区域作为图片素材。");
    case Step::filesAndFolders:
        return walkthroughText(
            "Add a file or folder as material from the file manager without opening each item first.",
            "从文件管理器直接加入文件或文件夹作为素材，不需要先逐个打开。");
    case Step::buildAndSend:
        return walkthroughText("Press the hotkey again to finish. Your voice and materials are assembled into a rich "
                               "prompt that you can review and send.",
                               "再次按快捷键结束。你的语音和材料会自动组装成一个完整的提示词，然后可以检查并发送。");
    case Step::fullDemo:
        return walkthroughText("Watch the full walkthrough of the capture and prompt-building flow.",
                               "这是从开始采集到生成提示词的完整流程演示。");
    }
    return {};
}

QString PromptBuilderWalkthroughView::cardTitle() const {
    switch (step_) {
    case Step::startCapture:
        return walkthroughText("Press once to start", "按一次开始采集");
    case Step::selectText:
        return walkthroughText("Highlight text in supported apps", "在支持的应用中选中文字");
    case Step::screenshot:
        return walkthroughText("Capture what you see", "截取你看到的内容");
    case Step::filesAndFolders:
        return walkthroughText("Add source material from the file manager", "从文件管理器直接加入材料");
    case Step::buildAndSend:
        return walkthroughText("Review, refine, send", "检查、调整、发送");
    case Step::fullDemo:
        return {};
    }
    return {};
}

QString PromptBuilderWalkthroughView::cardDetail() const {
    switch (step_) {
    case Step::startCapture:
        return withHotkey("Press ",
                          " once to start. Before you finish, you can keep adding text, screenshots, and files.",
                          "按一次 ", " 开始采集。结束前，你可以继续补充文字、截图和文件材料。", promptHotkey());
    case Step::selectText:
        return walkthroughText("Select text on a web page, in a PDF, in a code editor, or in another supported text "
                               "view, and Ostrel adds it automatically.",
                               "在网页、PDF、代码编辑器或其他支持的文本区域中选中内容，Ostrel 会自动把它加入材料。");
    case Step::screenshot:
        return withHotkey("Press ",
                          " and drag to capture a region. The selected image is added as material for this "
                          "prompt.",
                          "按 ", " 并拖拽选区，把你关心的屏幕区域加入这次提示词。", screenshotHotkey());
    case Step::filesAndFolders:
        return walkthroughText(
            "When the material already lives in the file manager, add the file or folder directly instead of "
            "selecting it piece by piece on screen.",
            "当材料已经在文件管理器里时，直接加入文件或文件夹，而不是先在屏幕上逐段选中。");
    case Step::buildAndSend:
        return walkthroughText("The finished prompt comes back into Prompt Builder first, so you can review attached "
                               "materials, edit the text, or regenerate before sending.",
                               "生成后的提示词会先回到 Prompt Builder。你可以检查材料、修改文字，或重新生成后再发送。");
    case Step::fullDemo:
        return {};
    }
    return {};
}

QWidget* PromptBuilderWalkthroughView::makeCardContent() const {
    switch (step_) {
    case Step::startCapture:
        return new PromptBuilderHotkeyPanel(
            promptHotkey(), walkthroughText("Press the hotkey once to start capturing.", "按一次热键开始采集。"),
            walkthroughText("Press it again when you are ready to build.", "准备生成时，再按一次结束本轮。"));
    case Step::selectText:
        return new PromptBuilderSupportedAppsGrid(PromptBuilderAppSpec::supportedApps());
    case Step::screenshot: {
        const QString hotkey = screenshotHotkey();
        return new PromptBuilderActionList({
            {QUuid::createUuid(), u"camera.viewfinder"_s, walkthroughText("Screenshot hotkey", "截图快捷键"),
             withHotkey("Use ", " while capture is active to start selecting a region.", "采集过程中按 ", " 开始框选。",
                        hotkey)},
            {QUuid::createUuid(), u"rectangle.dashed"_s, walkthroughText("Select the exact region", "框出重点区域"),
             walkthroughText("Drag around the part you care about so the visual context stays focused.",
                             "只截取你真正关心的部分，让视觉材料更聚焦。")},
        });
    }
    case Step::filesAndFolders:
        return new PromptBuilderFileTypeGrid;
    case Step::buildAndSend:
        return new PromptBuilderActionList({
            {QUuid::createUuid(), u"doc.text.magnifyingglass"_s, walkthroughText("Review your prompt", "检查生成结果"),
             walkthroughText("Check the generated prompt and attached materials before sending.",
                             "确认生成的文字和附带材料都符合你的意图。")},
            {QUuid::createUuid(), u"slider.horizontal.3"_s, walkthroughText("Adjust if needed", "按需调整"),
             walkthroughText("Edit the text directly or regenerate when you want a different result.",
                             "你可以直接编辑文字，或者重新生成另一版。")},
            {QUuid::createUuid(), u"paperplane.fill"_s, walkthroughText("Send to your AI tool", "发送到目标 AI"),
             walkthroughText("Pick the target and send it to tools like ChatGPT, Claude, or Gemini.",
                             "选好目标后发送到 ChatGPT、Claude、Gemini 等工具。")},
        });
    case Step::fullDemo:
        return nullptr;
    }
    return nullptr;
}

void PromptBuilderWalkthroughView::rebuildPage() {
    auto* page = new QWidget;
    fill(page, Palette::pageBackground());
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* eyebrowRow = new QHBoxLayout;
    QLabel* eyebrow = text(Loc::shared().t(u"gettingStarted.promptBuilderEyebrow"_s).toUpper(), 11, QFont::Bold,
                           Palette::accentBlue(), page);
    QFont eyebrowFont = eyebrow->font();
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    eyebrow->setFont(eyebrowFont);
    eyebrowRow->addWidget(eyebrow);
    eyebrowRow->addStretch(1);
    eyebrowRow->addWidget(text(counterText(), 12, QFont::DemiBold, Palette::slate400(), page));
    header->addLayout(eyebrowRow);
    header->addWidget(text(stepTitle(), 28, QFont::Black, Palette::slate900(), page));
    QLabel* description = text(stepDescription(), 14, QFont::Normal, Palette::slate500(), page);
    description->setWordWrap(true);
    header->addWidget(description);
    column->addLayout(header);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(10);
    pills_.clear();
    for (const Step step : allPromptBuilderWalkthroughSteps()) {
        auto* pill = new StepPill(step == step_, page);
        connect(pill, &QAbstractButton::clicked, this, [this, step] { setCurrentStep(step); });
        pills_.append(pill);
        pills->addWidget(pill);
    }
    pills->addStretch(1);
    column->addLayout(pills);

    // A new stage for every step: a clip never carries its play state into another step.
    stage_ = new PromptBuilderVideoStage(videoName(step_), kStageAspect, page);
    card_ = nullptr;
    if (step_ == Step::fullDemo) {
        column->addSpacing(12);
        column->addWidget(stage_, 0, Qt::AlignTop);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(24);
        row->addWidget(stage_, 1, Qt::AlignTop);
        card_ = new PromptBuilderInfoCard(cardTitle(), cardDetail(), makeCardContent(), page);
        card_->setFixedWidth(380);
        row->addWidget(card_, 0, Qt::AlignTop);
        column->addLayout(row);
    }
    column->addStretch(1);

    // The old page goes with its stage and card.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(page);
    updateFooter();
}

void PromptBuilderWalkthroughView::updateFooter() {
    const Loc& loc = Loc::shared();
    back_->setContent(QString(), loc.t(u"gettingStarted.back"_s));
    const bool first = step_ == Step::startCapture;
    back_->setEnabled(!first);
    back_->setVisible(!first);
    forward_->setContent(
        QString(), loc.t(step_ == Step::fullDemo ? u"gettingStarted.finishGuide"_s : u"gettingStarted.continue"_s));
}

} // namespace ostrel
