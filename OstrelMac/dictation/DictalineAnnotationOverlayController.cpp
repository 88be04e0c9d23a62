#include "dictation/DictalineAnnotationOverlayController.h"

#include "dictation/DictalineAnnotationOverlayViews.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/MainActor.h"

#include <QWindow>

namespace ostrel {

namespace {

QRectF platformMainScreenFrame() {
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    if (screens.isEmpty()) return {};
    const CGRect& f = screens.first().frame;
    return QRectF(f.minX(), f.minY(), f.width(), f.height());
}

QRectF local(const QRectF& frame) { return QRectF(0, 0, frame.width(), frame.height()); }

// Closing may happen inside the press of the panel's own button: the panel goes once control
// is back in the event loop.
template <class Panel>
void closePanel(const QPointer<Panel>& panel) {
    if (!panel) return;
    panel->hide();
    panel->deleteLater();
}

} // namespace

// ---- Panels ---------------------------------------------------------------------------------

DictalineAnnotationOverlayPanel::DictalineAnnotationOverlayPanel(const QRectF& frame, const QRectF& main,
                                                                 bool ignoresMouse)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           (ignoresMouse ? Qt::WindowTransparentForInput : Qt::WindowFlags()) |
                           (ignoresMouse ? Qt::WindowFlags() : Qt::NoDropShadowWindowHint)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    if (ignoresMouse) setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFrame(frame, main);
}

void DictalineAnnotationOverlayPanel::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        view->show();
    }
}

void DictalineAnnotationOverlayPanel::setFrame(const QRectF& frame, const QRectF& main) {
    const QRect target = flipDictalineSpace(frame, main).toAlignedRect();
    if (geometry() != target) setGeometry(target);
}

void DictalineAnnotationOverlayPanel::orderFront() {
    // Staying on top is the window's flag; only a newly shown panel needs raising.
    if (isVisible()) return;
    winId(); // the platform window must exist before the desktop is told about it
    if (QWindow* window = windowHandle())
        if (Platform::shared().windowServer().showOnAllSpaces(*window)) overrideWindowFlags(window->flags());
    show();
    raise();
}

void DictalineAnnotationOverlayPanel::resizeEvent(QResizeEvent*) {
    if (content_) content_->setGeometry(rect());
}

DictalineAnnotationDecorationPanel::DictalineAnnotationDecorationPanel(const QRectF& frame, const QRectF& main)
    : DictalineAnnotationOverlayPanel(frame, main, true) {
    setObjectName(QStringLiteral("annotationDecorationPanel"));
}

DictalineAnnotationDeletePanel::DictalineAnnotationDeletePanel(const QRectF& frame, const QRectF& main)
    : DictalineAnnotationOverlayPanel(frame, main, false) {
    setObjectName(QStringLiteral("annotationDeletePanel"));
}

// ---- Renderer -------------------------------------------------------------------------------

DictalineAnnotationPanelRenderer::DictalineAnnotationPanelRenderer(std::function<QRectF()> mainScreenDisplayFrame)
    : mainScreenDisplayFrame_(mainScreenDisplayFrame ? std::move(mainScreenDisplayFrame) : platformMainScreenFrame) {}

DictalineAnnotationPanelRenderer::~DictalineAnnotationPanelRenderer() {
    // Top-level windows have no parent to take them along.
    for (const auto& panel : std::as_const(decorationPanels_)) delete panel.data();
    for (const auto& panel : std::as_const(deletePanels_)) delete panel.data();
    delete bottomPanel_.data();
}

void DictalineAnnotationPanelRenderer::render(const DictalineAnnotationOverlayLayout& layout,
                                              std::function<void(const QUuid&)> onDelete) {
    assertMainThread();
    const QRectF main = mainScreenDisplayFrame_();
    QSet<QUuid> visible, deletable;
    for (const auto& p : layout.placements) {
        visible.insert(p.materialID);
        if (p.deleteFrame) deletable.insert(p.materialID);
    }
    for (const auto& p : layout.fallbackPlacements) {
        visible.insert(p.materialID);
        if (p.deleteFrame) deletable.insert(p.materialID);
    }
    for (const QUuid& id : decorationPanels_.keys()) {
        if (visible.contains(id)) continue;
        closePanel(decorationPanels_.take(id));
        if (deletePanels_.contains(id)) closePanel(deletePanels_.take(id));
    }
    for (const QUuid& id : deletePanels_.keys())
        if (!deletable.contains(id)) closePanel(deletePanels_.take(id));

    for (const auto& p : layout.placements) {
        showDecoration(p, main);
        if (p.deleteFrame) showDeleteButton(*p.deleteFrame, p.materialID, onDelete, main);
    }
    for (const auto& p : layout.fallbackPlacements) {
        showFallbackDecoration(p, main);
        if (p.deleteFrame) showDeleteButton(*p.deleteFrame, p.materialID, onDelete, main);
    }

    if (!layout.bottomWaveformFrame) {
        closePanel(bottomPanel_);
        bottomPanel_.clear();
        return;
    }
    const QRectF frame = *layout.bottomWaveformFrame;
    if (!bottomPanel_) bottomPanel_ = new DictalineAnnotationDecorationPanel(frame, main);
    bottomPanel_->setFrame(frame, main);
    if (auto* view = qobject_cast<DictalineAnnotationBottomWaveformView*>(bottomPanel_->contentView())) {
        view->setGeometry(local(frame).toAlignedRect());
        if (view->levels != layout.bottomWaveformLevels) {
            view->levels = layout.bottomWaveformLevels;
            view->update();
        }
    } else {
        bottomPanel_->setContentView(
            new DictalineAnnotationBottomWaveformView(local(frame), layout.bottomWaveformLevels));
    }
    bottomPanel_->orderFront();
}

DictalineAnnotationDecorationPanel*
DictalineAnnotationPanelRenderer::decorationPanel(const QUuid& materialID, const QRectF& frame, const QRectF& main) {
    QPointer<DictalineAnnotationDecorationPanel>& panel = decorationPanels_[materialID];
    if (!panel) panel = new DictalineAnnotationDecorationPanel(frame, main);
    panel->setFrame(frame, main);
    return panel;
}

void DictalineAnnotationPanelRenderer::showDecoration(const DictalineAnnotationOverlayPlacement& p,
                                                      const QRectF& main) {
    DictalineAnnotationDecorationPanel* panel = decorationPanel(p.materialID, p.decorationFrame, main);
    if (auto* view = qobject_cast<DictalineAnnotationDecorationView*>(panel->contentView())) {
        view->setGeometry(local(p.decorationFrame).toAlignedRect());
        // An unchanged capsule is not drawn again on every tick.
        if (!(view->placement == p)) {
            view->placement = p;
            view->syncLiveWaveformHost();
            view->update();
        }
    } else {
        panel->setContentView(new DictalineAnnotationDecorationView(local(p.decorationFrame), p));
    }
    panel->orderFront();
}

void DictalineAnnotationPanelRenderer::showFallbackDecoration(const DictalineAnnotationOverlayFallbackPlacement& p,
                                                              const QRectF& main) {
    DictalineAnnotationDecorationPanel* panel = decorationPanel(p.materialID, p.decorationFrame, main);
    if (auto* view = qobject_cast<DictalineAnnotationFallbackView*>(panel->contentView())) {
        view->setGeometry(local(p.decorationFrame).toAlignedRect());
        if (!(view->placement == p)) {
            view->placement = p;
            view->syncLiveWaveformHost();
            view->update();
        }
    } else {
        panel->setContentView(new DictalineAnnotationFallbackView(local(p.decorationFrame), p));
    }
    panel->orderFront();
}

void DictalineAnnotationPanelRenderer::showDeleteButton(const QRectF& frame, const QUuid& materialID,
                                                        const std::function<void(const QUuid&)>& onDelete,
                                                        const QRectF& main) {
    QPointer<DictalineAnnotationDeletePanel>& panel = deletePanels_[materialID];
    if (!panel) panel = new DictalineAnnotationDeletePanel(frame, main);
    panel->setFrame(frame, main);
    auto* button = qobject_cast<DictalineAnnotationDeleteButton*>(panel->contentView());
    if (!button) {
        button = new DictalineAnnotationDeleteButton(local(frame));
        panel->setContentView(button);
    }
    button->setGeometry(local(frame).toAlignedRect());
    button->onPress = [onDelete, materialID] {
        if (onDelete) onDelete(materialID);
    };
    panel->orderFront();
}

void DictalineAnnotationPanelRenderer::hideAll() {
    assertMainThread();
    for (const QUuid& id : decorationPanels_.keys()) {
        closePanel(decorationPanels_.take(id));
        if (deletePanels_.contains(id)) closePanel(deletePanels_.take(id));
    }
    // A delete panel never outlives its decoration; any left over goes too.
    for (const QUuid& id : deletePanels_.keys()) closePanel(deletePanels_.take(id));
    closePanel(bottomPanel_);
    bottomPanel_.clear();
}

// ---- Controller -----------------------------------------------------------------------------

DictalineAnnotationOverlayController::DictalineAnnotationOverlayController(
    std::shared_ptr<DictalineAnnotationOverlayRendering> renderer, DictalineAnnotationOverlayLayoutEngine layoutEngine)
    : renderer_(renderer ? std::move(renderer) : std::make_shared<DictalineAnnotationPanelRenderer>()),
      layoutEngine_(layoutEngine), self_(std::make_shared<DictalineAnnotationOverlayController*>(this)) {}

DictalineAnnotationOverlayController::~DictalineAnnotationOverlayController() = default;

void DictalineAnnotationOverlayController::update(DictalineAnnotationOverlayViewState state,
                                                  QList<QRectF> visibleScreenFrames,
                                                  const QSet<DictalineCaptureGeometry::Token>& tokens) {
    currentState_ = std::move(state);
    featureEnabled_ = true;
    visibleScreenFrames_ = std::move(visibleScreenFrames);
    invalidatedGeometryTokens_.unite(tokens);
    refresh();
}

void DictalineAnnotationOverlayController::invalidateGeometry(DictalineAnnotationGeometryInvalidationReason reason) {
    lastInvalidationReason_ = reason;
    if (!currentState_) return;
    for (const DictalineAnnotationOverlayItem& item : std::as_const(currentState_->items))
        if (item.geometry) invalidatedGeometryTokens_.insert(item.geometry->token);
    refresh();
}

void DictalineAnnotationOverlayController::suspendForCapture() {
    if (isSuspendedForCapture_) return;
    isSuspendedForCapture_ = true;
    renderer_->hideAll();
}

void DictalineAnnotationOverlayController::resumeAfterCapture() {
    if (!isSuspendedForCapture_) return;
    isSuspendedForCapture_ = false;
    refresh();
}

void DictalineAnnotationOverlayController::reset() {
    currentState_.reset();
    featureEnabled_ = false;
    visibleScreenFrames_.clear();
    invalidatedGeometryTokens_.clear();
    lastInvalidationReason_.reset();
    isSuspendedForCapture_ = false;
    renderer_->hideAll();
}

void DictalineAnnotationOverlayController::refresh() {
    if (!featureEnabled_ || isSuspendedForCapture_ || !currentState_) {
        renderer_->hideAll();
        return;
    }
    const DictalineAnnotationOverlayLayout layout =
        layoutEngine_.layout(*currentState_, visibleScreenFrames_, invalidatedGeometryTokens_);
    std::weak_ptr<DictalineAnnotationOverlayController*> weak = self_;
    renderer_->render(layout, [weak](const QUuid& materialID) {
        const auto self = weak.lock();
        if (!self) return;
        // Copied: the owner may replace the callback while it runs.
        const std::function<void(const QUuid&)> callback = (*self)->onDeleteRequested;
        if (callback) callback(materialID);
    });
}

} // namespace ostrel
