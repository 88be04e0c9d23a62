#include "ui/widgets/SelectedTargetFeedbackController.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "ui/parts/ClockAnimation.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ostrel {

namespace {

bool usable(const CGRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

} // namespace

void SelectedTargetFeedbackView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    const QRectF box = QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5);
    if (box.width() <= 0 || box.height() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    QColor fill = accent;
    fill.setAlphaF(0.1f);
    painter.fillPath(path, fill);
    QColor stroke = accent;
    stroke.setAlphaF(0.92f);
    painter.setPen(QPen(stroke, 3.0));
    painter.drawPath(path);
}

SelectedTargetFeedbackController& SelectedTargetFeedbackController::shared() {
    return ServiceRegistry::instance().resolve<SelectedTargetFeedbackController>();
}

SelectedTargetFeedbackController::SelectedTargetFeedbackController() = default;

SelectedTargetFeedbackController::~SelectedTargetFeedbackController() {
    *alive_ = false;
    dismissal_.cancel();
    fade_.reset();
    delete panel_.data();
}

void SelectedTargetFeedbackController::show(const CGRect& frame, double durationSeconds) {
    assertMainThread();
    dismiss();
    // The platform's frames and Qt's window geometry share one top-left global space, so the
    // element frame is placed as given.
    if (!usable(frame)) return;
    const QRect geometry = QRectF(frame.origin.x - outset, frame.origin.y - outset, frame.size.width + 2 * outset,
                                  frame.size.height + 2 * outset)
                               .toAlignedRect();
    auto* view = new SelectedTargetFeedbackView(
        nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                     Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    view->setObjectName(QStringLiteral("selectedTargetFeedback"));
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setFocusPolicy(Qt::NoFocus);
    view->setGeometry(geometry);
    view->setWindowOpacity(0);
    panel_ = view;
    view->show();
    QPointer<QWidget> target = view;
    fade_ = std::make_unique<ClockAnimation>(view, [target, this] {
        if (target && fade_) target->setWindowOpacity(fade_->value());
    });
    fade_->animateTo(1.0, AnimationCurve::linear(0.1));
    std::weak_ptr<bool> alive = alive_;
    dismissal_ = Clock::shared().after(Clock::fromSeconds(durationSeconds), view, [this, alive] {
        if (alive.lock()) dismiss();
    });
}

void SelectedTargetFeedbackController::dismiss() {
    assertMainThread();
    dismissal_.cancel();
    dismissal_ = {};
    fade_.reset();
    if (QWidget* panel = panel_.data()) {
        panel_.clear();
        panel->hide();
        panel->close();
    }
}

} // namespace ostrel
