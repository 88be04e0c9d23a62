#pragma once
// The main window: one top-level window, 1060 x 700 and no smaller than 880 x 560, centred on
// the main screen at first and afterwards at the frame saved under "OstrelMainWindow". It stays
// light whatever the desktop's colour scheme. Closing it only hides it: the same window, with
// the same root view and selected page, comes back at the next show(page).
//
// A sheet over it (a dialog opened window-modal on the window or on anything in it) keeps input
// from its content and disables every item of its menu bar but those marked
// usableUnderSheetProperty, Quit among them. Qt blocks a window whole, menu bar included, so such
// a dialog is shown without modality and the controller does the blocking itself, until the last
// sheet hides.

#include "ui/mainwindow/SidebarPage.h"
#include "ui/mainwindow/SidebarView.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QAction;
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
    // A bool property of a menu bar action that stays usable while a sheet is open.
    static constexpr const char* usableUnderSheetProperty = "usableUnderSheet";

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
    bool isSheetOverWindow(const QWidget* widget) const;
    void sheetShown(QWidget* sheet);
    void sheetHidden(QWidget* sheet);

    SidebarView::Sources sources_;
    QPointer<QWidget> window_;
    QMenuBar* menuBar_ = nullptr;
    MainWindowRootView* root_ = nullptr;
    bool placed_ = false;
    bool savePending_ = false;
    bool shownOnce_ = false;
    QList<QPointer<QWidget>> sheets_;
    QList<QPointer<QAction>> blockedActions_; // what a sheet disabled, enabled again after it
};

} // namespace ostrel
