// The gaze bubble over the gaze display: its trail while the gaze moves, one still point, a
// less accurate tracker, and the lock of a gaze-directed delivery, also on a desktop without a
// compositing manager (only the lock's solid strokes, over another application's window).

#include "Gallery.h"

#include "gaze/GhostBubbleOverlayController.h"
#include "gaze/GhostBubbleOverlayView.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

using Controller = GhostBubbleOverlayController;

// The bubble on an 900 × 560 display, fed the samples as the mailbox hands them over.
Shot bubble(Stage& stage, const QList<CGPoint>& path, std::optional<double> accuracy,
            std::optional<Controller::TargetHints> hints = std::nullopt) {
    Controller& overlay = Controller::shared();
    overlay.show(CGRect(0, 0, 900, 560), Controller::Owner::qa);
    for (const CGPoint& p : path) {
        overlay.post({p.x / 900, p.y / 560, accuracy, 0});
        stage.advance(0.016);
    }
    if (hints) {
        overlay.targetHints = hints;
        overlay.applyTargetHints();
    }
    return Shot{overlay.panel()};
}

// Another application's window under the bubble, where the locked window is.
QWidget* lockedWindow(Stage& stage) {
    auto* window = stage.own(new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint));
    window->setGeometry(180, 140, 540, 320);
    window->setStyleSheet(QStringLiteral("background: #FFFFFF; color: #1E293B; font-size: 15px;"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->addWidget(new QLabel(QStringLiteral("Reply to Sam"), window));
    layout->addStretch();
    window->show();
    return window;
}

QList<CGPoint> sweep() {
    QList<CGPoint> path;
    for (int i = 0; i < 12; ++i) path << CGPoint{260.0 + 22 * i, 260.0 + 6 * i};
    return path;
}

const GalleryScenes gazeBubbleScenes{
    {"gaze.bubble-trail", "The gaze bubble trailing a moving gaze",
     [](Stage& stage) { return bubble(stage, sweep(), 40.0); }},
    {"gaze.bubble-still", "The bubble on one still point, no accuracy known",
     [](Stage& stage) {
         return bubble(stage, {{450, 280}}, std::nullopt);
     }},
    {"gaze.bubble-low-accuracy", "The bubble of a less accurate tracker (300 px)",
     [](Stage& stage) {
         return bubble(stage, {{450, 280}, {452, 281}}, 300.0);
     }},
    {"gaze.bubble-locked", "The lock of a gaze-directed delivery: window, input field and point",
     [](Stage& stage) {
         return bubble(stage, {{430, 300}, {436, 302}}, 40.0,
                       Controller::TargetHints{{436, 302}, CGRect(180, 140, 540, 320), CGRect(220, 380, 300, 40)});
     }},
    {"gaze.bubble-locked-no-compositor", "The same lock where nothing composites: its strokes alone, solid",
     [](Stage& stage) {
         stage.desktop().setCompositingManager(false);
         QWidget* window = lockedWindow(stage);
         Shot shot = bubble(stage, {{430, 300}, {436, 302}}, 40.0,
                            Controller::TargetHints{{436, 302}, CGRect(180, 140, 540, 320), CGRect(220, 380, 300, 40)});
         shot.layers.prepend(window);
         return shot;
     }},
};

} // namespace
} // namespace ostrel::gallery
