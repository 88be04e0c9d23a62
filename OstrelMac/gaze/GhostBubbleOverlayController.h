#pragma once
// The gaze bubble over the gaze display: a click-through, top-most, transparent panel that shows
// while at least one owner needs it, follows the newest gaze sample (posters fill the mailbox
// from any thread; one GUI-thread drain per burst) and draws the lock hints of a gaze-directed
// delivery. The panel and its trail are made at the first show and dropped at the last hide.
// Where the desktop composites nothing (asked at each first show), a translucent panel would
// be painted opaque over the whole display: the panel is then opaque, shows only the lock and
// is cut to its strokes, and stays unmapped while there is no lock. GUI thread, except the
// mailbox.

#include "gaze/GazeBubbleMailbox.h"
#include "gaze/GhostBubbleOverlayView.h"
#include "runtime/Geometry.h"
#include "runtime/json/EnumText.h"

#include <QPointer>
#include <array>
#include <memory>
#include <optional>
#include <set>

#include <QWidget>

namespace ostrel {

class GhostBubbleOverlayController {
public:
    enum class Owner { qa, deixisCapture, gazeDelivery };

    // In global screen coordinates.
    struct TargetHints {
        CGPoint point;
        CGRect windowRect;
        std::optional<CGRect> editableRect;
    };

    static GhostBubbleOverlayController& shared();
    GhostBubbleOverlayController() = default;
    ~GhostBubbleOverlayController();
    GhostBubbleOverlayController(const GhostBubbleOverlayController&) = delete;
    GhostBubbleOverlayController& operator=(const GhostBubbleOverlayController&) = delete;

    // Adds the owner and brings the panel up on the frame, or on the gaze display.
    void show(std::optional<CGRect> screenFrame, Owner owner);
    // Removes the owner; the last one takes the panel down.
    void hide(Owner owner);

    GazeBubbleMailbox& mailbox() { return mailbox_; }
    // Posts the sample and, when the mailbox asks for it, one drain on the GUI thread. Any thread.
    void post(const GazeBubbleMailbox::Slot& slot);
    void drainMailbox();
    void applySample(const GazeBubbleMailbox::Slot& slot);
    void updatePanelFrame();
    void applyTargetHints();

    std::optional<TargetHints> targetHints;
    // Clears the hints and the drawn lock.
    void clearLock();
    // Orders a shown panel out for a screenshot; true when it did.
    bool hideForCapture();
    // Brings a panel hidden for a screenshot back.
    void restoreAfterCapture();
    bool hiddenForCapture() const { return hiddenForCapture_; }

    const std::set<Owner>& activeOwners() const { return activeOwners_; }
    bool hasPanel() const { return panel_ != nullptr; }
    bool isPanelVisible() const;
    // The panel's frame in global coordinates, while it exists.
    std::optional<CGRect> panelFrame() const;
    const std::optional<CGRect>& targetScreenFrame() const { return targetScreenFrame_; }
    QWidget* panel() const { return panel_; }
    GhostBubbleOverlayView* bubbleView() const { return view_; }
    // Whether the panel is translucent over a compositing desktop (or cut to its lock).
    bool isComposited() const { return composited_; }

private:
    CGRect resolvedTarget() const;
    void setPanelGeometry(const CGRect& frame);
    void teardown();
    // An opaque panel: cut to what it draws, mapped only while that is not empty.
    void reshapeOpaquePanel();

    std::set<Owner> activeOwners_;
    GazeBubbleMailbox mailbox_;
    QPointer<QWidget> panel_;
    QPointer<GhostBubbleOverlayView> view_;
    CGRect panelFrame_;
    std::optional<CGRect> targetScreenFrame_;
    bool hiddenForCapture_ = false;
    bool composited_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

constexpr auto enumText(GhostBubbleOverlayController::Owner) {
    using enum GhostBubbleOverlayController::Owner;
    return std::to_array<EnumCase<GhostBubbleOverlayController::Owner>>(
        {{qa, "qa"}, {deixisCapture, "deixisCapture"}, {gazeDelivery, "gazeDelivery"}});
}

} // namespace ostrel
