#pragma once
// The annotation overlay on screen. The controller keeps the latest view state, the screen
// frames and the geometry tokens that no longer match the screen, decides whether anything may
// be shown (a view state supplied, no screenshot being taken), lays it out and hands the layout
// to its renderer. The panel renderer turns a layout into frameless, always-on-top tool windows
// that never take focus: one click-through decoration panel and at most one delete panel per
// material, and one bottom panel, each reused across renders and closed when its material
// leaves the layout. GUI thread.

#include "dictation/DictalineAnnotationOverlayLayout.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

enum class DictalineAnnotationGeometryInvalidationReason {
    scroll,
    viewportChanged,
    windowMoved,
    windowResized,
    windowChanged
};

class DictalineAnnotationOverlayRendering {
public:
    virtual ~DictalineAnnotationOverlayRendering() = default;
    // Shows exactly the layout; `onDelete` gets the material whose delete button is pressed.
    virtual void render(const DictalineAnnotationOverlayLayout& layout, std::function<void(const QUuid&)> onDelete) = 0;
    // Closes and forgets every panel.
    virtual void hideAll() = 0;
};

// A top-level overlay window holding one content view that fills it. Its frame is given in
// window space and placed through the main screen.
class DictalineAnnotationOverlayPanel : public QWidget {
    Q_OBJECT
public:
    QWidget* contentView() const { return content_; }
    // The old content view, if any, is deleted.
    void setContentView(QWidget* view);
    void setFrame(const QRectF& windowSpaceFrame, const QRectF& mainScreenDisplayFrame);
    // Shown above other windows without activating this application.
    void orderFront();

protected:
    DictalineAnnotationOverlayPanel(const QRectF& frame, const QRectF& mainScreenDisplayFrame, bool ignoresMouse);
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> content_;
};

// Decorations and the bottom waveform: every click falls through to the window below.
class DictalineAnnotationDecorationPanel : public DictalineAnnotationOverlayPanel {
    Q_OBJECT
public:
    DictalineAnnotationDecorationPanel(const QRectF& frame, const QRectF& mainScreenDisplayFrame);
};

// The one part of the overlay that takes clicks.
class DictalineAnnotationDeletePanel : public DictalineAnnotationOverlayPanel {
    Q_OBJECT
public:
    DictalineAnnotationDeletePanel(const QRectF& frame, const QRectF& mainScreenDisplayFrame);
};

class DictalineAnnotationPanelRenderer : public DictalineAnnotationOverlayRendering {
public:
    // `mainScreenDisplayFrame` answers the main screen's frame in display space (top left, y
    // down); by default the platform's first screen.
    explicit DictalineAnnotationPanelRenderer(std::function<QRectF()> mainScreenDisplayFrame = {});
    ~DictalineAnnotationPanelRenderer() override;

    void render(const DictalineAnnotationOverlayLayout& layout, std::function<void(const QUuid&)> onDelete) override;
    void hideAll() override;

    const QHash<QUuid, QPointer<DictalineAnnotationDecorationPanel>>& decorationPanels() const {
        return decorationPanels_;
    }
    const QHash<QUuid, QPointer<DictalineAnnotationDeletePanel>>& deletePanels() const { return deletePanels_; }
    DictalineAnnotationDecorationPanel* bottomPanel() const { return bottomPanel_; }

private:
    void showDecoration(const DictalineAnnotationOverlayPlacement& placement, const QRectF& main);
    void showFallbackDecoration(const DictalineAnnotationOverlayFallbackPlacement& placement, const QRectF& main);
    void showDeleteButton(const QRectF& frame, const QUuid& materialID,
                          const std::function<void(const QUuid&)>& onDelete, const QRectF& main);
    DictalineAnnotationDecorationPanel* decorationPanel(const QUuid& materialID, const QRectF& frame,
                                                        const QRectF& main);

    std::function<QRectF()> mainScreenDisplayFrame_;
    QHash<QUuid, QPointer<DictalineAnnotationDecorationPanel>> decorationPanels_;
    QHash<QUuid, QPointer<DictalineAnnotationDeletePanel>> deletePanels_;
    QPointer<DictalineAnnotationDecorationPanel> bottomPanel_;
};

class DictalineAnnotationOverlayController {
public:
    // Without a renderer the controller makes its own panel renderer.
    explicit DictalineAnnotationOverlayController(std::shared_ptr<DictalineAnnotationOverlayRendering> renderer = {},
                                                  DictalineAnnotationOverlayLayoutEngine layoutEngine = {});
    ~DictalineAnnotationOverlayController();
    DictalineAnnotationOverlayController(const DictalineAnnotationOverlayController&) = delete;
    DictalineAnnotationOverlayController& operator=(const DictalineAnnotationOverlayController&) = delete;

    // Tokens are only ever added here; reset() forgets them.
    void update(DictalineAnnotationOverlayViewState state, QList<QRectF> visibleScreenFrames,
                const QSet<DictalineCaptureGeometry::Token>& invalidatedGeometryTokens);
    // Withdraws every decoration placed from a capture geometry; those on anchor points stay.
    void invalidateGeometry(DictalineAnnotationGeometryInvalidationReason reason);
    void suspendForCapture();
    void resumeAfterCapture();
    // Back to nothing shown; onDeleteRequested stays.
    void reset();
    void refresh();

    std::function<void(const QUuid&)> onDeleteRequested;

    const std::shared_ptr<DictalineAnnotationOverlayRendering>& renderer() const { return renderer_; }
    const DictalineAnnotationOverlayLayoutEngine& layoutEngine() const { return layoutEngine_; }
    bool featureEnabled() const { return featureEnabled_; }
    const QList<QRectF>& visibleScreenFrames() const { return visibleScreenFrames_; }
    const QSet<DictalineCaptureGeometry::Token>& invalidatedGeometryTokens() const {
        return invalidatedGeometryTokens_;
    }
    bool isSuspendedForCapture() const { return isSuspendedForCapture_; }
    const std::optional<DictalineAnnotationOverlayViewState>& currentState() const { return currentState_; }
    std::optional<DictalineAnnotationGeometryInvalidationReason> lastInvalidationReason() const {
        return lastInvalidationReason_;
    }

private:
    std::shared_ptr<DictalineAnnotationOverlayRendering> renderer_;
    DictalineAnnotationOverlayLayoutEngine layoutEngine_;
    bool featureEnabled_ = false;
    QList<QRectF> visibleScreenFrames_;
    QSet<DictalineCaptureGeometry::Token> invalidatedGeometryTokens_;
    bool isSuspendedForCapture_ = false;
    std::optional<DictalineAnnotationOverlayViewState> currentState_;
    std::optional<DictalineAnnotationGeometryInvalidationReason> lastInvalidationReason_;
    // Delete callbacks handed to panels hold this weakly.
    std::shared_ptr<DictalineAnnotationOverlayController*> self_;
};

} // namespace ostrel
