#include "ui/mainwindow/WindowAccessor.h"

#include "runtime/Executor.h"

#include <QEvent>

namespace ostrel {

WindowAccessor::WindowAccessor(QWidget* view, std::function<void(QWidget*)> setWindow)
    : QObject(view), view_(view), setWindow_(std::move(setWindow)) {
    if (view) view->installEventFilter(this);
    schedule();
}

QWidget* WindowAccessor::hostWindow(const QWidget* view) {
    if (!view) return nullptr;
    QWidget* top = view->window();
    if (!top || top == view || !top->isVisible()) return nullptr;
    return top;
}

bool WindowAccessor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            schedule();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowAccessor::schedule() {
    const std::shared_ptr<Executor> main = Executor::main();
    if (!main) return;
    main->post([self = QPointer<WindowAccessor>(this)] {
        if (!self || !self->view_ || !self->setWindow_) return;
        self->setWindow_(hostWindow(self->view_));
    });
}

} // namespace ostrel
