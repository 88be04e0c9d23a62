#pragma once
// The tray item: a left click toggles a 300 x 380 popover with the backend status, the three
// recording hotkeys and History, Settings and Quit; a right click pops up a three-item menu. The
// item itself sits behind StatusItemHost (the system tray in the program, a recording host in
// tests). Windows open only through the delegate, which the controller holds weakly.

#include "ui/mainwindow/SidebarPage.h"

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;

namespace ostrel {

class AppDelegate;
class BackendManager;
class HotkeyManager;
class SupabaseManager;

class StatusItemHost {
public:
    virtual ~StatusItemHost() = default;
    // Shows the item; its clicks go to the handlers.
    virtual void show(const QIcon& icon, const QString& toolTip, std::function<void()> onLeftClick,
                      std::function<void()> onRightClick) = 0;
    // Takes the item away.
    virtual void hide() = 0;
    // Pops the menu up at the item (the menu outlives the call).
    virtual void popUpMenu(QMenu& menu) = 0;
    // The item's place on screen; null when the desktop does not tell.
    virtual QRect geometry() const = 0;
};

// One row of the popover: the symbol, the label and the hotkey, or "Not set".
class HotkeyActionRow : public QWidget {
    Q_OBJECT
public:
    HotkeyActionRow(QString icon, QString labelKey, QColor color, QWidget* parent = nullptr);
    void setHotkey(const QString& hotkey);
    void retranslate();
    QString labelText() const;
    QString hotkeyText() const;
    bool hotkeyIsMonospaced() const;
    static QColor rowFill();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString icon_;
    QString labelKey_;
    QColor color_;
    QString hotkey_;
    QLabel* iconLabel_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* hotkeyLabel_ = nullptr;
};

class StatusBarPopoverView : public QWidget {
    Q_OBJECT
public:
    // `backendConfigured` tells whether this build names a backend (read on every refresh).
    StatusBarPopoverView(QPointer<AppDelegate> delegate, HotkeyManager& hotkeys, BackendManager& backend,
                         SupabaseManager& account, std::function<bool()> backendConfigured, QWidget* parent = nullptr);

    HotkeyActionRow& row(int index) const { return *rows_[size_t(index)]; }
    // The status dot: its colour and tooltip. Green only while the backend is connected, this
    // build names one and someone is signed in; grey when either of the last two is missing.
    QColor statusColor() const;
    QString statusToolTip() const;
    // The footer buttons: 0 History, 1 Settings, 2 Quit.
    void pressFooter(int index);
    QString footerText(int index) const;

private:
    // The status row, a divider, the hotkey rows, a divider and the footer, without spacing.
    QWidget* popoverContent();
    void refresh();

    QPointer<AppDelegate> delegate_;
    HotkeyManager& hotkeys_;
    BackendManager& backend_;
    SupabaseManager& account_;
    std::function<bool()> backendConfigured_;
    QLabel* dot_ = nullptr;
    std::array<HotkeyActionRow*, 3> rows_{};
    std::array<QWidget*, 3> footer_{};
};

class StatusBarController : public QObject {
    Q_OBJECT
public:
    StatusBarController(AppDelegate* delegate, std::unique_ptr<StatusItemHost> host);
    ~StatusBarController() override;

    // The item and its popover go (the program's end).
    void takeAway();
    void togglePopover(bool rightClick);
    void showContextMenu();
    void openMain();
    void openSettings();
    // The one way the program is ended from its own menus: the tray's and the main window's.
    static void quitApp();

    QWidget* popover() const { return popover_; }
    StatusBarPopoverView* popoverView() const { return view_; }
    // The last menu popped up (rebuilt each time).
    QMenu* contextMenu() const { return menu_.get(); }

private:
    QPointer<AppDelegate> delegate_;
    std::unique_ptr<StatusItemHost> host_;
    QPointer<QWidget> popover_;
    StatusBarPopoverView* view_ = nullptr;
    std::unique_ptr<QMenu> menu_;
};

// The system tray's item.
std::unique_ptr<StatusItemHost> makeSystemTrayHost();

} // namespace ostrel
