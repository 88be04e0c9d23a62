#pragma once
// The one kind of window every floating surface lives in: a top-level that hosts exactly one
// view, floats on every workspace and beside full-screen windows, stays up while the
// application is inactive, and lets its first click reach the hosted controls (the click also
// brings this application forward). Transient chrome (widgets, hints, notices) is borderless,
// always on top and never takes the keyboard focus from the application the user types in;
// standard chrome (result windows) is a frameless window the window system moves by its
// background and resizes by its edges, with a minimum size.

#include "foundation/RecordingMode.h"

#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QWidget>
#include <cstdint>

namespace ostrel {

class WidgetPanel : public QWidget {
    Q_OBJECT
public:
    enum class ChromeStyle : std::uint8_t { standard = 0, transient = 1 };

    // Window levels: the status level floats over other applications' windows.
    static constexpr int statusLevel = 25;
    static constexpr int normalLevel = 0;

    // A panel hosting `rootView` (it takes ownership) at `size`, configured but not shown;
    // `minSize` applies to standard chrome only. The caller sets the level, places the panel and
    // shows it, and owns it.
    static WidgetPanel* makeHosting(QWidget* rootView, ChromeStyle chromeStyle, QSize size, QSize minSize = {});
    ~WidgetPanel() override;

    // Replaces the hosted view (the old one is deleted) and resizes the content to `contentSize`,
    // keeping the bottom-left corner where it was.
    void replaceRootView(QWidget* rootView, QSize contentSize);

    // The size a view wants when laid out alone; a view of fixed width is measured at it.
    static QSizeF fittingSize(QWidget* view);

    ChromeStyle chromeStyle() const { return chromeStyle_; }
    QWidget* containerView() const { return containerView_; }
    QWidget* hostingView() const { return hostingView_; }
    QWidget* rootView() const { return rootView_; }

    void setLevel(int level);
    int level() const { return level_; }

    void setVisible(bool visible) override;

    // Whether a press on the background starts moving the window (standard chrome); off while
    // the pointer is over text the user may select by dragging.
    void setMovableByWindowBackground(bool movable) { movableByWindowBackground_ = movable; }
    bool isMovableByWindowBackground() const { return movableByWindowBackground_; }

signals:
    // Emitted from the destructor while the panel is still a WidgetPanel (by `destroyed` it is
    // only a QObject, and pointers to it may no longer be used as panels).
    void aboutToBeDestroyed(WidgetPanel* panel);

protected:
    // For panels with behaviour of their own (the preview panels' keys).
    WidgetPanel(ChromeStyle chromeStyle, QWidget* rootView, QSize size, QSize minSize);
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyWindowFlags();
    void host(QWidget* rootView);

    const ChromeStyle chromeStyle_;
    QWidget* containerView_ = nullptr;
    QWidget* hostingView_ = nullptr;
    QPointer<QWidget> rootView_;
    int level_ = normalLevel;
    bool movableByWindowBackground_ = true;
};

// What the window manager makes for each kind of panel.
enum class WidgetPanelKind {
    hintToast,
    recordingWidget,
    processingWidget,
    errorHint,
    memoryAwarenessNotice,
    memoryUpdatedNotice,
    quickAnswerResult,
    prompt,
    quickAnswerConversation,
};

struct WidgetPanelSpec {
    WidgetPanel::ChromeStyle chrome;
    QSize contentSize;
    QSize minimumSize; // empty: none
    int level;
};

// The chrome, content size, minimum size and level of a kind of panel. `fit` is the view's
// fitting size (its components raised to the next whole point here) for the kinds sized to it;
// `activityLayout` picks the dictation progress layout's size for the recording and processing
// widgets.
WidgetPanelSpec widgetPanelSpec(WidgetPanelKind kind, QSizeF fit = {}, bool activityLayout = false);

// Whether a turn of `mode` shows the widgets' activity layout: dictation while
// "settings.beta.dictalineProgressUI" is on (an absent key counts as on). Read on every redraw.
bool usesActivityLayout(RecordingMode mode);
// Shows the activity view for such a turn and the classic one otherwise; true for the activity one.
bool showChosenLayout(RecordingMode mode, QWidget* activity, QWidget* classic);

// Brings this application forward (ignoring other applications) unless it is already active.
void activateThisApplication();

} // namespace ostrel
