#include "ui/guide/GuideVideo.h"

#include "ui/guide/PromptBuilderWalkthroughCards.h"

namespace ostrel {

namespace {

// The caption's line, the spacing around the clip and the bar's slot, as the tutorial stage
// lays them out.
constexpr int kChromeHeight = 14 + 8 + 8 + 4;

double validAspect(double aspectRatio) { return aspectRatio > 0 ? aspectRatio : 16.0 / 9.0; }

} // namespace

PromptBuilderVideoStage::PromptBuilderVideoStage(QString videoName, double aspectRatio, QWidget* parent)
    : GuideTutorialVideoStage(walkthroughText("Tutorial Video", "演示视频"), {}, {}, {}, videoName,
                              validAspect(aspectRatio), parent),
      videoName_(std::move(videoName)), aspectRatio_(validAspect(aspectRatio)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(240, 0);
}

int PromptBuilderVideoStage::heightForWidth(int width) const { return qRound(width / aspectRatio_) + kChromeHeight; }

QSize PromptBuilderVideoStage::sizeHint() const { return {640, heightForWidth(640)}; }

} // namespace ostrel
