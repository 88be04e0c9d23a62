#pragma once
// The feature video window's page: for Quick Answer a tutorial clip beside a card that explains
// the hotkey; for the prompt builder its step-by-step walkthrough. The window builds a fresh page
// on every showing, so the walkthrough starts at its first step each time.

#include "ui/guide/GuideSteps.h"
#include "ui/guide/PromptBuilderWalkthroughView.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace ostrel {

class GuideHotkeys;
class PromptBuilderInfoCard;
class PromptBuilderHotkeyPanel;
class PromptBuilderVideoStage;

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
