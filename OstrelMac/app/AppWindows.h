#pragma once
// The application's own windows that are not floating widgets: the main window (ui/), and in
// the first-run onboarding window, the getting-started guide and the feature video window. Each is made once by the
// application delegate and reused.

#include "ui/guide/GuideSteps.h"
#include "ui/mainwindow/MainWindowController.h"
#include "ui/mainwindow/SidebarPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace ostrel {

// The first-run window: 460 x 560, titled with the welcome text, holding the onboarding; it
// calls `completion` once onboarding is complete (at once when every page already is).
QWidget* makeOnboardingWindow(std::function<void()> completion);

class GettingStartedGuideView;
class FeatureVideoDetailView;

// The interactive guide's window. Every showing installs a fresh guide at the requested step;
// closing it (its close button or the guide's own) runs the close handling once and brings the
// main window forward on its Getting Started page. The window keeps the size the user gave it.
class GettingStartedGuideWindowController : public QObject {
    Q_OBJECT
public:
    GettingStartedGuideWindowController();
    ~GettingStartedGuideWindowController() override;
    // The content size for a main screen's visible frame (none: a 1360 x 960 reference).
    static QSize contentSize(std::optional<QSize> visibleFrame);

    void show(GettingStartedGuideStep step);
    void handleClose();
    std::optional<GettingStartedGuideStep> shownStep() const { return step_; }
    bool isHandlingClose() const { return isHandlingClose_; }
    QWidget* window() const { return window_; }
    GettingStartedGuideView* guideView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    std::optional<GettingStartedGuideStep> step_;
    bool isHandlingClose_ = false;
};

// The feature video window: a fresh page per showing, reset to 1160 x 820 and centred each time.
class FeatureVideoDetailWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize contentSize{1160, 820};

    FeatureVideoDetailWindowController();
    ~FeatureVideoDetailWindowController() override;
    void show(FeatureVideoType feature);
    std::optional<FeatureVideoType> shownFeature() const { return feature_; }
    QWidget* window() const { return window_; }
    FeatureVideoDetailView* page() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    std::optional<FeatureVideoType> feature_;
};

} // namespace ostrel
