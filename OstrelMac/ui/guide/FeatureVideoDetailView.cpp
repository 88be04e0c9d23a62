#include "ui/guide/FeatureVideoDetailView.h"

#include "foundation/Loc.h"
#include "ui/MainWindowStyle.h"
#include "ui/Palette.h"
#include "ui/guide/GuideCards.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuideVideo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::fill;
using mainwindow::label;

namespace {

// Texts the localisation table does not hold: the Chinese one exactly for "简体中文".
QString pick(const char* english, const char* chinese) {
    return Loc::shared().language.get() == u"简体中文"_s ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

constexpr int stepCount = 6;

} // namespace

QString videoName(PromptBuilderWalkthroughStep step) {
    switch (step) {
    case PromptBuilderWalkthroughStep::startCapture:
        return u"promptbuilder-start.mp4"_s;
    case PromptBuilderWalkthroughStep::selectText:
        return u"promptbuilder-select-text.mp4"_s;
    case PromptBuilderWalkthroughStep::screenshot:
        return u"promptbuilder-screenshot.mp4"_s;
    case PromptBuilderWalkthroughStep::filesAndFolders:
        return u"promptbuilder-files-folders.mp4"_s;
    case PromptBuilderWalkthroughStep::buildAndSend:
        return u"promptbuilder-build-send.mp4"_s;
    case PromptBuilderWalkthroughStep::fullDemo:
        return u"promptbuilder-full-demo.mp4"_s;
    }
    return {};
}

PromptBuilderWalkthroughView::PromptBuilderWalkthroughView(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)) {
    fill(this, Palette::pageBackground());
    new QVBoxLayout(this);
    build();
    connect(&Loc::shared(), &ObservableObject::changed, this, &PromptBuilderWalkthroughView::build);
}

void PromptBuilderWalkthroughView::setCurrentStep(PromptBuilderWalkthroughStep step) {
    if (step == step_) return;
    step_ = step;
    build();
}

QString PromptBuilderWalkthroughView::counterText() const {
    return u"%1 / %2"_s.arg(static_cast<int>(step_) + 1).arg(stepCount);
}

void PromptBuilderWalkthroughView::build() {
    QLayout* column = layout();
    clear(column);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->addWidget(
        label(Loc::shared().t(u"gettingStarted.promptBuilderTitle"_s), 22, QFont::Bold, Palette::slate900(), this));
    header->addStretch(1);
    header->addWidget(label(counterText(), 13, QFont::DemiBold, Palette::slate500(), this));
    static_cast<QVBoxLayout*>(column)->addLayout(header);
    stage_ = new PromptBuilderVideoStage(videoName(step_), 16.0 / 9.0, this);
    column->addWidget(stage_);
    auto* footer = new QHBoxLayout;
    const int index = static_cast<int>(step_);
    auto* back = new ActionPillButton(pick("Back", "上一步"), ActionPillButton::Prominence::secondary, this);
    back->setEnabled(index > 0);
    connect(back, &QAbstractButton::clicked, this,
            [this, index] { setCurrentStep(static_cast<PromptBuilderWalkthroughStep>(index - 1)); });
    footer->addWidget(back);
    footer->addStretch(1);
    if (index + 1 < stepCount) {
        auto* next = new ActionPillButton(pick("Next", "下一步"), ActionPillButton::Prominence::primary, this);
        connect(next, &QAbstractButton::clicked, this,
                [this, index] { setCurrentStep(static_cast<PromptBuilderWalkthroughStep>(index + 1)); });
        footer->addWidget(next);
    } else {
        auto* done = new ActionPillButton(pick("Done", "完成"), ActionPillButton::Prominence::primary, this);
        connect(done, &QAbstractButton::clicked, this, [this] {
            if (onClose_) onClose_();
        });
        footer->addWidget(done);
    }
    static_cast<QVBoxLayout*>(column)->addLayout(footer);
    static_cast<QVBoxLayout*>(column)->addStretch(1);
}

FeatureVideoDetailView::FeatureVideoDetailView(FeatureVideoType feature, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), feature_(feature), onClose_(std::move(onClose)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (feature_ == FeatureVideoType::promptBuilder) {
        walkthrough_ = new PromptBuilderWalkthroughView(onClose_, this);
        column->addWidget(walkthrough_);
        return;
    }
    fill(this, Palette::pageBackground());
    buildQuickAnswerPage();
    connect(&Loc::shared(), &ObservableObject::changed, this, &FeatureVideoDetailView::buildQuickAnswerPage);
    connect(&GuideHotkeys::shared(), &ObservableObject::changed, this, &FeatureVideoDetailView::buildQuickAnswerPage);
}

void FeatureVideoDetailView::buildQuickAnswerPage() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    clear(column);
    const Loc& loc = Loc::shared();
    const QString hotkey = GuideHotkeys::shared().qaHotkey.get();
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    QLabel* eyebrow =
        label(loc.t(u"gettingStarted.qnaEyebrow"_s).toUpper(), 11, QFont::Bold, Palette::accentBlue(), this);
    QFont font = eyebrow->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    eyebrow->setFont(font);
    header->addWidget(eyebrow);
    header->addWidget(label(loc.t(u"gettingStarted.qnaTitle"_s), 22, QFont::Bold, Palette::slate900(), this));
    QLabel* subtitle = label(loc.t(u"gettingStarted.qnaSubtitle"_s), 13, QFont::Normal, Palette::slate500(), this);
    subtitle->setWordWrap(true);
    header->addWidget(subtitle);
    column->addLayout(header);

    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    stage_ = new PromptBuilderVideoStage(u"qna-guide.mp4"_s, 4.0 / 3.0, this);
    row->addWidget(stage_, 1, Qt::AlignTop);
    panel_ = new PromptBuilderHotkeyPanel(
        hotkey, pick("Press the hotkey once to start.", "按一次热键开始问答。"),
        pick("Press it again when you are ready to get an answer.", "准备获取答案时，再按一次结束。"));
    card_ = new PromptBuilderInfoCard(pick("How it works", "快捷键操作"),
                                      guideHotkeyText(loc.t(u"gettingStarted.qnaHotkeyHint"_s), hotkey), panel_, this);
    // The card keeps its width; the stage takes the rest of the row.
    card_->setFixedWidth(380);
    row->addWidget(card_, 0, Qt::AlignTop);
    column->addLayout(row);
    column->addStretch(1);
}

} // namespace ostrel
