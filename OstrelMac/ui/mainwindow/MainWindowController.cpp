#include "ui/mainwindow/MainWindowController.h"

#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/MainWindowRootView.h"
#include "ui/mainwindow/PageSelection.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The light palette of the application's own windows, whatever the desktop's scheme.
QPalette lightPalette() {
    QPalette p(QColor(0xF9, 0xFA, 0xFB));
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF8, 0xFA, 0xFC));
    p.setColor(QPalette::WindowText, QColor(0x0F, 0x17, 0x2A));
    p.setColor(QPalette::Text, QColor(0x0F, 0x17, 0x2A));
    p.setColor(QPalette::ButtonText, QColor(0x0F, 0x17, 0x2A));
    p.setColor(QPalette::Button, QColor(0xF1, 0xF5, 0xF9));
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, QColor(0x0F, 0x17, 0x2A));
    p.setColor(QPalette::PlaceholderText, QColor(0x94, 0xA3, 0xB8));
    p.setColor(QPalette::Highlight, QColor(0x2D, 0x5B, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x2D, 0x5B, 0xFF));
    return p;
}

} // namespace

MainWindowController::MainWindowController(SidebarView::Sources sources) : sources_(sources) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(frameAutosaveName);
    window->setAttribute(Qt::WA_DeleteOnClose, false); // closing hides; the controller keeps it
    window->setWindowTitle(u"Ostrel"_s);
    window->setPalette(lightPalette());
    window->setAutoFillBackground(true);
    window->setMinimumSize(minimumSize);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar_ = new QMenuBar(window);
    layout->setMenuBar(menuBar_);
    root_ = new MainWindowRootView(SidebarPage::dashboard, sources_, window);
    layout->addWidget(root_);
    window_ = window;
    placeWindow();
    window->installEventFilter(this);
    // A sheet's show is seen before its window is: its modality can still be taken off.
    qApp->installEventFilter(this);
}

MainWindowController::~MainWindowController() {
    qApp->removeEventFilter(this);
    delete window_;
}

UserDefaults& MainWindowController::defaults() const {
    return sources_.defaults ? *sources_.defaults : UserDefaults::standard();
}

SidebarPage MainWindowController::currentPage() const { return root_->selectedPage(); }

std::optional<QRect> MainWindowController::frameFromText(const QString& text) {
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QString MainWindowController::frameText(const QRect& frame) {
    return u"%1 %2 %3 %4"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

void MainWindowController::placeWindow() {
    QRect frame(QPoint(0, 0), contentSize);
    // Centred on the main screen first; a frame saved by an earlier run replaces it.
    if (const std::optional<Screen> screen = Platform::shared().windowServer().mainScreen()) {
        const CGRect& visible = screen->visibleFrame.isNull() ? screen->frame : screen->visibleFrame;
        frame.moveCenter(
            QPoint(int(visible.origin.x + visible.size.width / 2), int(visible.origin.y + visible.size.height / 2)));
    }
    if (const std::optional<QString> saved = defaults().stringForKey(frameAutosaveName))
        if (const std::optional<QRect> restored = frameFromText(*saved))
            frame = QRect(restored->topLeft(), restored->size().expandedTo(minimumSize));
    window_->setGeometry(frame);
    placed_ = true;
}

bool MainWindowController::isSheetOverWindow(const QWidget* widget) const {
    return window_ && widget->isWindow() && qobject_cast<const QDialog*>(widget) && widget->parentWidget() &&
           widget->parentWidget()->window() == window_;
}

void MainWindowController::sheetShown(QWidget* sheet) {
    if (sheets_.contains(sheet)) return;
    // One deleted while shown sends no hide.
    connect(sheet, &QObject::destroyed, this, [this] { sheetHidden(nullptr); });
    sheets_.append(sheet);
    if (sheets_.size() > 1) return;
    for (QAction* menu : menuBar_->actions()) {
        if (!menu->menu()) continue;
        for (QAction* action : menu->menu()->actions()) {
            if (!action->isEnabled() || action->property(usableUnderSheetProperty).toBool()) continue;
            action->setEnabled(false);
            blockedActions_.append(action);
        }
    }
}

void MainWindowController::sheetHidden(QWidget* sheet) {
    sheets_.removeAll(sheet);
    sheets_.removeAll(nullptr);
    if (!sheets_.isEmpty()) return;
    for (const QPointer<QAction>& action : std::exchange(blockedActions_, {}))
        if (action) action->setEnabled(true);
}

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Under a sheet the content takes no input; the sheet is a window of its own and the menu
    // bar keeps its Quit. Disabling the content instead would disable the sheet with it: it is
    // the content's child.
    if (!sheets_.isEmpty() && isUserInput(type) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == window_ && widget != menuBar_ && !menuBar_->isAncestorOf(widget)) return true;
    }
    if ((type == QEvent::Show || type == QEvent::Hide) && watched != window_ && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (type == QEvent::Show && widget->windowModality() == Qt::WindowModal && isSheetOverWindow(widget)) {
            // Before its window shows: the window is never blocked, so its menu bar takes clicks.
            widget->setWindowModality(Qt::NonModal);
            sheetShown(widget);
        } else if (type != QEvent::Show && sheets_.contains(widget)) {
            sheetHidden(widget);
        }
    }
    if (watched == window_ && placed_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (window_->isVisible()) saveFrameSoon();
            break;
        case QEvent::Hide:
            defaults().setString(frameAutosaveName, frameText(window_->geometry()));
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowController::saveFrameSoon() {
    // A drag moves the window many times a second: the frame is written once it rests.
    if (savePending_) return;
    savePending_ = true;
    Clock::shared().after(std::chrono::milliseconds(300), this, [this] {
        savePending_ = false;
        if (window_) defaults().setString(frameAutosaveName, frameText(window_->geometry()));
    });
}

void MainWindowController::show(SidebarPage page) {
    if (window_) {
        if (window_->isMinimized()) window_->showNormal();
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    // The request that builds the window takes effect even when a shell shows at first.
    if (!shownOnce_) root_->selection().page.set(page);
    shownOnce_ = true;
    postNavigateToPage(page);
}

} // namespace ostrel
