#include "app/QuitCommand.h"

#include "foundation/Loc.h"
#include "runtime/MainActor.h"
#include "runtime/QuitRequest.h"
#include "ui/mainwindow/MainWindowController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWindow>

namespace ostrel {

namespace {

// The window that took the focus gets the command, unless it is a menu (it would list it).
void putOn(QAction* quit, QWindow* window) {
    if (!window) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() != window) continue;
        if (!qobject_cast<QMenu*>(widget) && !widget->actions().contains(quit)) widget->addAction(quit);
        return;
    }
}

} // namespace

QAction& QuitCommand::action() {
    assertMainThread();
    // Never destroyed: windows and menus made late still find it.
    static QAction* quit = [] {
        auto* action = new QAction;
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
        action->setShortcutContext(Qt::ApplicationShortcut);
        action->setProperty(MainWindowController::usableUnderSheetProperty, true);
        QObject::connect(action, &QAction::triggered, action, [] { QuitRequest::request(); });
        const auto retranslate = [action] { action->setText(Loc::shared().t(QStringLiteral("contextMenu.quit"))); };
        retranslate();
        QObject::connect(&Loc::shared(), &ObservableObject::changed, action, retranslate);
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, action,
                         [action](QWindow* window) { putOn(action, window); });
        putOn(action, QGuiApplication::focusWindow());
        return action;
    }();
    return *quit;
}

} // namespace ostrel
