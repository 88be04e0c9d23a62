#include "ui/island/NotchIslandPanel.h"

#include "promptbuilder/AudioLevelMonitor.h"
#include "ui/island/NotchIslandController.h"
#include "ui/island/NotchIslandViews.h"

namespace ostrel {

NotchIslandRootView::NotchIslandRootView(NotchIslandController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), view_(new NotchIslandView(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    view_->onAction = [controller = controller_](const NotchIslandAction& action) {
        if (controller) controller->handle(action);
    };
    connect(controller, &ObservableObject::changed, this, [this] { sync(); });
    AudioLevelMonitor& levels = AudioLevelMonitor::shared();
    view_->setWaveformLevels(levels.levels.get());
    levels.levels.subscribe(this, [this](const QList<float>& values) { view_->setWaveformLevels(values); });
    sync();
}

void NotchIslandRootView::sync() {
    if (!controller_ || !controller_->state() || !controller_->layout()) {
        view_->hide();
        return;
    }
    view_->setContent(*controller_->state(), *controller_->layout());
    view_->show();
}

NotchIslandPanel::NotchIslandPanel(NotchIslandController* controller, const CGRect& frame)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      root_(new NotchIslandRootView(controller, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(identifier);
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(identifier);
    setMouseTracking(true);
    setIslandFrame(frame);
}

void NotchIslandPanel::setIslandFrame(const CGRect& frame) {
    const QRect r(qRound(frame.minX()), qRound(frame.minY()), qRound(frame.width()), qRound(frame.height()));
    if (geometry() != r) setGeometry(r);
    root_->setGeometry(0, 0, r.width(), r.height());
}

void NotchIslandPanel::setAllowsKeyWindow(bool allows) {
    if (allows == allowsKeyWindow_) return;
    allowsKeyWindow_ = allows;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, !allows);
    if (!allows && isActiveWindow()) clearFocus();
    // Changing a window flag hides the window; bring it back without activating.
    if (visible && !isVisible()) show();
}

} // namespace ostrel
