#include "ui/guide/FeatureVideoDetailView.h"

#include "foundation/Loc.h"
#include "ui/guide/GuideCards.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuideVideo.h"
#include "ui/guide/PromptBuilderWalkthroughCards.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/parts/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::fill;
using mainwindow::label;

namespace {

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

} // namespace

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
        hotkey, walkthroughText("Press the hotkey once to start.", "按一次热键开始问答。"),
        walkthroughText("Press it again when you are ready to get an answer.", "准备获取答案时，再按一次结束。"));
    card_ = new PromptBuilderInfoCard(walkthroughText("How it works", "快捷键操作"),
                                      guideHotkeyText(loc.t(u"gettingStarted.qnaHotkeyHint"_s), hotkey), panel_, this);
    // The card keeps its width; the stage takes the rest of the row.
    card_->setFixedWidth(380);
    row->addWidget(card_, 0, Qt::AlignTop);
    column->addLayout(row);
    column->addStretch(1);
}

} // namespace ostrel
