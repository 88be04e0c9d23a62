#include "gaze/GhostBubbleOverlayController.h"

#include "foundation/AppLogger.h"
#include "gaze/GazeDisplayBinding.h"
#include "gaze/GhostBubbleOverlayView.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QWidget>
#include <algorithm>

namespace ostrel {

GhostBubbleOverlayController& GhostBubbleOverlayController::shared() {
    return ServiceRegistry::instance().resolve<GhostBubbleOverlayController>();
}

GhostBubbleOverlayController::~GhostBubbleOverlayController() {
    *alive_ = false;
    delete panel_.data();
}

CGRect GhostBubbleOverlayController::resolvedTarget() const {
    return targetScreenFrame_ ? *targetScreenFrame_ : gazeDisplayFrame();
}

void GhostBubbleOverlayController::setPanelGeometry(const CGRect& frame) {
    panelFrame_ = frame;
    const QRect geometry = QRectF(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height).toAlignedRect();
    panel_->setGeometry(geometry);
    view_->setGeometry(0, 0, geometry.width(), geometry.height());
}

void GhostBubbleOverlayController::show(std::optional<CGRect> screenFrame, Owner owner) {
    assertMainThread();
    activeOwners_.insert(owner);
    targetScreenFrame_ = screenFrame;
    hiddenForCapture_ = false;
    if (!panel_) {
        // A compositing manager may have started or stopped since the last turn's panel.
        composited_ = Platform::shared().windowServer().hasCompositingManager();
        // Click-through, never focused, above other windows, no frame or shadow.
        auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                               Qt::NoDropShadowWindowHint | Qt::X11BypassWindowManagerHint);
        panel->setObjectName(QStringLiteral("gazeBubblePanel"));
        if (composited_) {
            panel->setAttribute(Qt::WA_TranslucentBackground);
            panel->setAttribute(Qt::WA_NoSystemBackground);
        }
        panel->setAttribute(Qt::WA_ShowWithoutActivating);
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        panel->setFocusPolicy(Qt::NoFocus);
        panel_ = panel;
        view_ = new GhostBubbleOverlayView(panel);
        view_->setOpaque(!composited_);
        setPanelGeometry(resolvedTarget());
    } else {
        updatePanelFrame();
    }
    if (!composited_) return reshapeOpaquePanel();
    panel_->show();
    panel_->raise();
}

void GhostBubbleOverlayController::reshapeOpaquePanel() {
    if (!panel_ || !view_ || composited_ || hiddenForCapture_) return;
    const QRegion shape = view_->opaqueShape();
    if (shape.isEmpty()) {
        panel_->hide();
        return;
    }
    panel_->setMask(shape);
    if (panel_->isVisible()) return;
    panel_->show();
    panel_->raise();
}

void GhostBubbleOverlayController::hide(Owner owner) {
    assertMainThread();
    activeOwners_.erase(owner);
    if (!activeOwners_.empty()) return;
    teardown();
    targetScreenFrame_.reset();
    targetHints.reset();
    hiddenForCapture_ = false;
}

void GhostBubbleOverlayController::teardown() {
    if (QWidget* panel = panel_.data()) {
        panel_.clear();
        view_.clear();
        panel->hide();
        panel->deleteLater();
    }
}

bool GhostBubbleOverlayController::isPanelVisible() const { return panel_ && panel_->isVisible(); }

std::optional<CGRect> GhostBubbleOverlayController::panelFrame() const {
    if (!panel_) return std::nullopt;
    return panelFrame_;
}

void GhostBubbleOverlayController::post(const GazeBubbleMailbox::Slot& slot) {
    if (!mailbox_.post(slot)) return;
    std::weak_ptr<bool> alive = alive_;
    auto main = Executor::main();
    // The controller lives as long as the process; the flag covers tests that drop it.
    if (main)
        main->post([this, alive] {
            if (alive.lock()) drainMailbox();
        });
}

void GhostBubbleOverlayController::drainMailbox() {
    assertMainThread();
    const std::optional<GazeBubbleMailbox::Slot> slot = mailbox_.take();
    if (!slot) return;
    applySample(*slot);
    const quint64 now = quint64(Clock::shared().uptime().count());
    const std::optional<GazeBubbleRollup> rollup = mailbox_.recordApplied(*slot, now);
    if (!rollup) return;
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::gazeReceiveRollup,
                            {{QStringLiteral("half"), QStringLiteral("apply")},
                             {QStringLiteral("applied"), rollup->applied},
                             {QStringLiteral("applied_at_uptime"), QString::number(rollup->atUptime)},
                             {QStringLiteral("receive_to_apply_ms_mean"), rollup->meanMs},
                             {QStringLiteral("receive_to_apply_ms_max"), rollup->maxMs},
                             {QStringLiteral("ui_coalesced_count"), rollup->coalesced}});
}

void GhostBubbleOverlayController::applySample(const GazeBubbleMailbox::Slot& slot) {
    if (!panel_ || !view_) return;
    updatePanelFrame();
    const double x = std::clamp(slot.screenNormX, 0.0, 1.0) * panelFrame_.size.width;
    const double y = std::clamp(slot.screenNormY, 0.0, 1.0) * panelFrame_.size.height;
    view_->addPoint({x, y}, slot.accuracyPx, Clock::shared().uptimeSeconds());
}

void GhostBubbleOverlayController::updatePanelFrame() {
    if (!panel_ || !view_) return;
    const CGRect target = resolvedTarget();
    if (target == panelFrame_) return;
    setPanelGeometry(target);
    applyTargetHints();
}

void GhostBubbleOverlayController::applyTargetHints() {
    if (!panel_ || !view_ || !targetHints) return;
    const double dx = panelFrame_.minX(), dy = panelFrame_.minY();
    const auto shift = [dx, dy](CGRect r) {
        r.origin = {r.origin.x - dx, r.origin.y - dy};
        return r;
    };
    std::optional<CGRect> editable;
    if (targetHints->editableRect) editable = shift(*targetHints->editableRect);
    view_->setLock(CGPoint{targetHints->point.x - dx, targetHints->point.y - dy}, shift(targetHints->windowRect),
                   editable);
    reshapeOpaquePanel();
}

void GhostBubbleOverlayController::clearLock() {
    targetHints.reset();
    if (view_) view_->setLock(std::nullopt, std::nullopt, std::nullopt);
    reshapeOpaquePanel();
}

bool GhostBubbleOverlayController::hideForCapture() {
    assertMainThread();
    // An opaque panel with nothing to draw is unmapped yet still shown: a lock must not appear
    // in the screenshot either.
    if (hiddenForCapture_ || !panel_ || (composited_ && !panel_->isVisible())) return false;
    hiddenForCapture_ = true;
    panel_->hide();
    return true;
}

void GhostBubbleOverlayController::restoreAfterCapture() {
    assertMainThread();
    if (!hiddenForCapture_) return;
    hiddenForCapture_ = false;
    if (!panel_) return;
    if (!composited_) return reshapeOpaquePanel();
    panel_->show();
    panel_->raise();
}

} // namespace ostrel
