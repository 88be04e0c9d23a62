#pragma once
// The guide window's content: the header with its close button and one progress pill per step,
// the current step's card, and the footer's Back, Skip and Continue. This is the frame in its
// least form: the step pages and the practice that confirms a step are not in it yet, so every
// step can be continued. The practice files are written when the guide opens and again on
// every arrival at the last step.

#include "ui/guide/GuideSteps.h"

#include <QWidget>

#include <QImage>

#include <functional>
#include <optional>

namespace ostrel {

class GuideSectionCard;

class GettingStartedGuideView : public QWidget {
    Q_OBJECT
public:
    GettingStartedGuideView(GettingStartedGuideStep step, std::function<void()> onClose, QWidget* parent = nullptr);

    GettingStartedGuideStep currentStep() const { return step_; }
    void continueFromCurrentStep();
    void skipCurrentStep();
    void goBack();
    GuideSectionCard* stepCard() const { return card_; }

    // Writes the practice files (after a practice reset when asked) and reads the sample image
    // back; a failure is kept as the text the last step shows.
    void preparePracticeWorkspace(bool resetFirst);
    void resetPractice();
    const std::optional<QString>& browserActionError() const { return browserActionError_; }
    const QImage& practiceWorkspaceImage() const { return practiceWorkspaceImage_; }

private:
    void build();
    void setStep(GettingStartedGuideStep step);

    GettingStartedGuideStep step_;
    std::function<void()> onClose_;
    GuideSectionCard* card_ = nullptr;
    std::optional<QString> browserActionError_;
    QImage practiceWorkspaceImage_;
};

} // namespace ostrel
