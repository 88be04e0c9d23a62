#pragma once
// The application's own windows that are not floating widgets: the main window (ui/), and in
// their least form the first-run onboarding window, the getting-started guide and the
// feature video window. Each is made once by the application delegate and reused.

#include "ui/MainWindowController.h"
#include "ui/SidebarPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace ostrel {

enum class GettingStartedGuideStep { hotkeys, voicePractice, advancedContext };
enum class FeatureVideoType { qna, promptBuilder };

constexpr auto enumText(GettingStartedGuideStep) {
    return std::to_array<EnumCase<GettingStartedGuideStep>>(
        {{GettingStartedGuideStep::hotkeys, "hotkeys"},
         {GettingStartedGuideStep::voicePractice, "voicePractice"},
         {GettingStartedGuideStep::advancedContext, "advancedContext"}});
}
constexpr auto enumText(FeatureVideoType) {
    return std::to_array<EnumCase<FeatureVideoType>>(
        {{FeatureVideoType::qna, "qna"}, {FeatureVideoType::promptBuilder, "promptBuilder"}});
}

// The first-run window: 460 x 560, titled with the welcome text; its button completes onboarding.
QWidget* makeOnboardingWindow(std::function<void()> completion);

class GettingStartedGuideWindowController : public QObject {
    Q_OBJECT
public:
    GettingStartedGuideWindowController();
    ~GettingStartedGuideWindowController() override;
    void show(GettingStartedGuideStep step);
    std::optional<GettingStartedGuideStep> shownStep() const { return step_; }
    QWidget* window() const { return window_; }

private:
    QPointer<QWidget> window_;
    std::optional<GettingStartedGuideStep> step_;
};

class FeatureVideoDetailWindowController : public QObject {
    Q_OBJECT
public:
    FeatureVideoDetailWindowController();
    ~FeatureVideoDetailWindowController() override;
    void show(FeatureVideoType feature);
    std::optional<FeatureVideoType> shownFeature() const { return feature_; }

private:
    QPointer<QWidget> window_;
    std::optional<FeatureVideoType> feature_;
};

} // namespace ostrel
