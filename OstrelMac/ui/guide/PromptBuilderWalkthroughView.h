#pragma once
// The prompt builder's six-step walkthrough, the whole of its feature video window: each step's
// page (header, step pills, the tutorial clip beside an info card) in a scroll area over a fixed
// footer with Back and Continue / Finish Guide. The step is the only state and is not kept, so
// every opening starts at the first step; texts follow the language and the hotkeys at once.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QScrollArea;

namespace ostrel {

class ActionPillButton;
class PromptBuilderInfoCard;
class PromptBuilderVideoStage;

enum class PromptBuilderWalkthroughStep {
    startCapture,
    selectText,
    screenshot,
    filesAndFolders,
    buildAndSend,
    fullDemo
};

// The six steps in their order.
const QList<PromptBuilderWalkthroughStep>& allPromptBuilderWalkthroughSteps();
// The step of a raw value 0–5; none for any other.
std::optional<PromptBuilderWalkthroughStep> promptBuilderWalkthroughStep(int rawValue);
// The step's tutorial clip among the application's resources.
QString videoName(PromptBuilderWalkthroughStep step);

class PromptBuilderWalkthroughView : public QWidget {
    Q_OBJECT
public:
    explicit PromptBuilderWalkthroughView(std::function<void()> onClose, QWidget* parent = nullptr);

    PromptBuilderWalkthroughStep currentStep() const { return step_; }
    // Applied at once, without animation; the page (and its clip) is made anew.
    void setCurrentStep(PromptBuilderWalkthroughStep step);
    void goBack();
    // The next step, or on the last one the host's close.
    void advanceOrFinish();

    QString stepTitle() const;
    QString stepDescription() const;
    // Empty on the last step, which has no card.
    QString cardTitle() const;
    QString cardDetail() const;
    // What the card holds under its texts; null on the last step.
    QWidget* makeCardContent() const;
    QString counterText() const;

    PromptBuilderVideoStage* stage() const { return stage_; }
    PromptBuilderInfoCard* infoCard() const { return card_; }
    QAbstractButton* backButton() const;
    QAbstractButton* forwardButton() const;
    QList<QAbstractButton*> stepPills() const { return pills_; }

private:
    void rebuildPage();
    void updateFooter();

    std::function<void()> onClose_;
    PromptBuilderWalkthroughStep step_ = PromptBuilderWalkthroughStep::startCapture;
    QScrollArea* scroll_ = nullptr;
    PromptBuilderVideoStage* stage_ = nullptr;
    PromptBuilderInfoCard* card_ = nullptr;
    QList<QAbstractButton*> pills_;
    ActionPillButton* back_ = nullptr;
    ActionPillButton* forward_ = nullptr;
};

} // namespace ostrel
