#pragma once
// The island's own window: frameless, always on top, translucent, on every workspace, never
// taking the application forward, and taking the keyboard only while the destination menu is
// open (for its search field). Its root view follows the controller and the microphone levels.
// GUI thread only.

#include "runtime/Geometry.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

class NotchIslandController;
class NotchIslandView;

// Draws the controller's state and layout while both are present, with the live levels.
class NotchIslandRootView : public QWidget {
    Q_OBJECT
public:
    NotchIslandRootView(NotchIslandController* controller, QWidget* parent = nullptr);
    NotchIslandView* islandView() const { return view_; }
    // Takes the controller's state and layout now.
    void sync();

private:
    QPointer<NotchIslandController> controller_;
    NotchIslandView* view_;
};

class NotchIslandPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString identifier = QStringLiteral("ostrel.island.surface");
    static inline const QString title = QStringLiteral("Ostrel island");

    NotchIslandPanel(NotchIslandController* controller, const CGRect& frame);

    NotchIslandRootView* rootView() const { return root_; }
    // Moves and resizes the window and its content to `frame`.
    void setIslandFrame(const CGRect& frame);
    // Whether the panel may take the keyboard (a click into the search field); it never takes
    // the application forward.
    void setAllowsKeyWindow(bool allows);
    bool allowsKeyWindow() const { return allowsKeyWindow_; }

private:
    NotchIslandRootView* root_;
    bool allowsKeyWindow_ = false;
};

} // namespace ostrel
