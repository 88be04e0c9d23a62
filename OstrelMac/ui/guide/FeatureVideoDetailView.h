#pragma once
// The feature video window's page: for Quick Answer a tutorial clip beside a card that explains
// the hotkey; for the prompt builder its step-by-step walkthrough. The window builds a fresh page
// on every showing, so the walkthrough starts at its first step each time.

#include "ui/guide/GuideSteps.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace ostrel {

class GuideHotkeys;
class PromptBuilderInfoCard;
class PromptBuilderHotkeyPanel;
class PromptBuilderVideoStage;

enum class PromptBuilderWalkthroughStep {
    startCapture,
    selectText,
    screenshot,
    filesAndFolders,
    buildAndSend,
    fullDemo
};

QString videoName(PromptBuilderWalkthroughStep step);

// The prompt builder's walkthrough in its least form: the step counter, the step's clip, and
// back, next and close.
class PromptBuilderWalkthroughView : public QWidget {
    Q_OBJECT
public:
    PromptBuilderWalkthroughView(std::function<void()> onClose, QWidget* parent = nullptr);
    PromptBuilderWalkthroughStep currentStep() const { return step_; }
    void setCurrentStep(PromptBuilderWalkthroughStep step);
    QString counterText() const;
    PromptBuilderVideoStage* stage() const { return stage_; }

private:
    void build();

    std::function<void()> onClose_;
    PromptBuilderWalkthroughStep step_ = PromptBuilderWalkthroughStep::startCapture;
    PromptBuilderVideoStage* stage_ = nullptr;
};

class FeatureVideoDetailView : public QWidget {
    Q_OBJECT
public:
    FeatureVideoDetailView(FeatureVideoType feature, std::function<void()> onClose, QWidget* parent = nullptr);
    FeatureVideoType feature() const { return feature_; }

    PromptBuilderWalkthroughView* walkthrough() const { return walkthrough_; }
    PromptBuilderInfoCard* infoCard() const { return card_; }
    PromptBuilderHotkeyPanel* hotkeyPanel() const { return panel_; }
    PromptBuilderVideoStage* videoStage() const { return stage_; }

private:
    // The Quick Answer page follows the language and the hotkey while it is shown.
    void buildQuickAnswerPage();

    FeatureVideoType feature_;
    std::function<void()> onClose_;
    PromptBuilderWalkthroughView* walkthrough_ = nullptr;
    PromptBuilderInfoCard* card_ = nullptr;
    PromptBuilderHotkeyPanel* panel_ = nullptr;
    PromptBuilderVideoStage* stage_ = nullptr;
};

} // namespace ostrel
