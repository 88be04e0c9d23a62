// The running footer of an agent's answer: the Stop button's label and state through a stop,
// a preparation that is cancelled instead, and a run that can no longer be stopped.

#include "UiTestSupport.h"

#include "providers/QuickAnswerProgress.h"
#include "quickanswer/QAStreamViewModel.h"
#include "ui/answers/QAWidgetActionButton.h"
#include "ui/answers/QuickAnswerProviderRunningFooter.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

std::shared_ptr<QAStreamViewModel> running(int* cancels) {
    auto model = std::make_shared<QAStreamViewModel>();
    QuickAnswerProgress progress;
    progress.phase = QuickAnswerProgressPhase::writing;
    model->providerProgress.set(progress);
    if (cancels) model->cancelProviderTurn = [cancels] { ++*cancels; };
    return model;
}

TEST(QuickAnswerProviderRunningFooter, StopTurnsIntoADisabledStoppingAtOnce) {
    Loc::shared().language = Loc::kEnglish;
    int cancels = 0;
    auto model = running(&cancels);
    QuickAnswerProviderRunningFooter footer(model, {});
    QAWidgetActionButton* stop = footer.stopButton();
    EXPECT_FALSE(footer.downloadButton());
    EXPECT_EQ(stop->accessibleName(), u"qa-stop-answer"_s);
    EXPECT_EQ(stop->text(), u"Stop answer"_s);
    EXPECT_TRUE(stop->isEnabled());
    stop->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(stop->text(), u"Stopping…"_s);
    EXPECT_FALSE(stop->isEnabled());

    // The run ends: "Stop answer" again, still off.
    QuickAnswerProgress finished = *model->providerProgress.get();
    finished.outcome = QuickAnswerProgressOutcome::cancelled;
    model->providerProgress.set(finished);
    EXPECT_EQ(stop->text(), u"Stop answer"_s);
    EXPECT_FALSE(stop->isEnabled());
}

TEST(QuickAnswerProviderRunningFooter, APreparationIsCancelledAloneAndARunWithoutCancelCannotBeStopped) {
    Loc::shared().language = Loc::kEnglish;
    int cancels = 0;
    int prepared = 0;
    auto model = running(&cancels);
    model->preparationCanceller.set([&] { ++prepared; });
    bool downloaded = false;
    QuickAnswerProviderRunningFooter footer(model, [&] { downloaded = true; });
    footer.stopButton()->click();
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(model->providerProgress.get()->phase, QuickAnswerProgressPhase::writing);
    footer.downloadButton()->click();
    EXPECT_TRUE(downloaded);

    QuickAnswerProviderRunningFooter orphan(running(nullptr), {});
    EXPECT_EQ(orphan.stopButton()->text(), u"Stop answer"_s);
    EXPECT_FALSE(orphan.stopButton()->isEnabled());
}

} // namespace
} // namespace ostrel
