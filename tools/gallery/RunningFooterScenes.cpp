// The footer of a conversation while an agent answers: Stop, and Stop once asked for.

#include "Gallery.h"

#include "providers/QuickAnswerProgress.h"
#include "quickanswer/QAStreamViewModel.h"
#include "ui/answers/QuickAnswerProviderRunningFooter.h"

namespace ostrel::gallery {
namespace {

Shot footer(Stage& stage, bool stopping) {
    auto model = std::make_shared<QAStreamViewModel>();
    QuickAnswerProgress progress;
    progress.phase = stopping ? QuickAnswerProgressPhase::cancelling : QuickAnswerProgressPhase::writing;
    model->providerProgress.set(progress);
    model->cancelProviderTurn = [] {};
    stage.hold(model);
    auto* view = stage.own(new QuickAnswerProviderRunningFooter(model, [] {}));
    view->resize(560, view->sizeHint().height());
    view->show();
    stage.advance(0.3);
    return Shot{view};
}

const GalleryScenes runningFooterScenes{
    {"footer.running", "An agent answering: Download Audio and Stop answer",
     [](Stage& stage) { return footer(stage, false); }},
    {"footer.stopping", "A stop asked for: Stopping…, off until the agent ends its turn",
     [](Stage& stage) { return footer(stage, true); }},
};

} // namespace
} // namespace ostrel::gallery
