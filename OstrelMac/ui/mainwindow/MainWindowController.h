#pragma once
// The main window: one top-level window, 1060 x 700 and no smaller than 880 x 560, centred on
// the main screen at first and afterwards at the frame saved under "OstrelMainWindow". It stays
// light whatever the desktop's colour scheme. Closing it only hides it: the same window, with
// the same root view and selected page, comes back at the next show(page).

#include "ui/mainwindow/SidebarPage.h"
#include "ui/mainwindow/SidebarView.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QMenuBar;

namespace ostrel {

class MainWindowRootView;
class UserDefaults;

class MainWindowController : public QObject {
    Q_OBJECT
public:
    static inline const QString frameAutosaveName = QStringLiteral("OstrelMainWindow");
    static constexpr QSize contentSize{1060, 700};
    static constexpr QSize minimumSize{880, 560};

    explicit MainWindowController(SidebarView::Sources sources = {});
    ~MainWindowController() override;

    // Fronts the window (brought back when minimised) and asks for `page`; the page is shown
    // before this returns. Does not activate the application: the caller does.
    void show(SidebarPage page);

    QWidget* window() const { return window_; }
    QMenuBar& menuBar() const { return *menuBar_; }
    MainWindowRootView& rootView() const { return *root_; }
    // The page the window shows (its root view's selection).
    SidebarPage currentPage() const;

    // The frame text stored under the autosave name: "x y width height"; nothing when unreadable.
    static std::optional<QRect> frameFromText(const QString& text);
    static QString frameText(const QRect& frame);

private:
    UserDefaults& defaults() const;
    void placeWindow();
    void saveFrameSoon();
    bool eventFilter(QObject* watched, QEvent* event) override;

    SidebarView::Sources sources_;
    QPointer<QWidget> window_;
    QMenuBar* menuBar_ = nullptr;
    MainWindowRootView* root_ = nullptr;
    bool placed_ = false;
    bool savePending_ = false;
    bool shownOnce_ = false;
};

} // namespace ostrel
