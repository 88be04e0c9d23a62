#include "ui/widgets/WidgetWindowManager.h"

#include "account/NamespaceCoordinator.h"
#include "foundation/Loc.h"
#include "foundation/UserDefaultsFlag.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "ui/island/NotchIslandController.h"
#include "ui/memory/MemoryNoticeViews.h"
#include "ui/widgets/ErrorHintView.h"
#include "ui/widgets/ProcessingWidgetView.h"
#include "ui/widgets/WaveWidgetView.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <mutex>

namespace ostrel {

namespace {

NotchIslandController::Mode islandMode(RecordingMode mode) {
    return mode == RecordingMode::qa ? NotchIslandController::Mode::quickAnswer
                                     : NotchIslandController::Mode::dictaline;
}

// Only to an island something draws: otherwise the turn would run with nothing on screen.
bool handsOverToIsland(RecordingMode mode, const NotchIslandController& island) {
    return island.surfaceAttached() && userDefaultsFlag(QStringLiteral("settings.beta.notchIsland")) &&
           (mode == RecordingMode::transcript || mode == RecordingMode::qa);
}

bool memoryUpdatedNoticeEnabled() {
    return userDefaultsFlag(QStringLiteral("settings.memoryLink.updatedNoticeEnabled"));
}

WindowServer& windowServer() { return Platform::shared().windowServer(); }

CGPoint centreOf(const CGRect& r) { return {r.midX(), r.midY()}; }

CGRect frameOf(const QWidget* w) {
    const QRect g = w->frameGeometry();
    return CGRect(g.x(), g.y(), g.width(), g.height());
}

// White text on a dark rounded plate.
class HintToastView : public QWidget {
public:
    explicit HintToastView(const QString& text) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 8, 16, 8);
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("hintToastText"));
        label->setAlignment(Qt::AlignCenter);
        // A long text wraps to the toast's width; the toast grows in height to hold it.
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        layout->addWidget(label);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    QString text() const { return findChild<QLabel*>()->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 191));
        p.drawRoundedRect(rect(), 8, 8);
    }
};

} // namespace

WidgetWindowManager::WidgetWindowManager(QObject* parent, NotchIslandController* island)
    : ObservableObject(parent), island_(island) {
    // The result window the user activates becomes the newest.
    windowDidBecomeKeyObserver_ = connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (!window) return;
        for (const auto& panel : resultWindows_)
            if (panel && panel->windowHandle() == window) {
                bringResultWindowToFront(panel);
                return;
            }
    });
}

WidgetWindowManager::~WidgetWindowManager() {
    errorHintDismissWorkItem_.cancel();
    memoryNoticeDismissWorkItem_.cancel();
    for (const auto& panel : {transientWindow_, errorHintWindow_, memoryNoticeWindow_}) delete panel.data();
    for (const auto& toast : hintToasts_) delete toast.data();
    for (const auto& window : resultWindows_) delete window.data();
}

WidgetWindowManager& WidgetWindowManager::shared() {
    WidgetWindowManager& manager = ServiceRegistry::instance().resolve<WidgetWindowManager>();
    static std::once_flag observing;
    std::call_once(observing, [&manager] {
        // Account switches are seen from the first turn of the main loop on.
        QPointer<WidgetWindowManager> weak(&manager);
        if (auto main = Executor::main())
            main->post([weak] {
                if (!weak) return;
                weak->activeContextObserver_ =
                    QObject::connect(&NamespaceCoordinator::shared(), &NamespaceCoordinator::activeContextPublisher,
                                     weak, [weak](const auto&) {
                                         if (weak) weak->handleActiveContextChange();
                                     });
            });
    });
    return manager;
}

void WidgetWindowManager::orderFront(WidgetPanel* panel) {
    if (panel->isVisible())
        panel->raise();
    else
        panel->show();
}

void WidgetWindowManager::dismissPanel(QPointer<WidgetPanel>& panel, TimerHandle* dismissWorkItem) {
    if (dismissWorkItem) {
        dismissWorkItem->cancel();
        *dismissWorkItem = {};
    }
    if (panel) {
        panel->close();
        panel->deleteLater();
    }
    panel.clear();
}

NotchIslandController& WidgetWindowManager::island() const {
    return island_ ? *island_ : NotchIslandController::shared();
}

// ---- Screens ----

std::optional<Screen> WidgetWindowManager::lastBottomScreen() const {
    if (!lastBottomScreenNumber_) return std::nullopt;
    for (const Screen& s : windowServer().screens())
        if (s.number == *lastBottomScreenNumber_) return s;
    return std::nullopt;
}

void WidgetWindowManager::setLastBottomScreen(const std::optional<Screen>& screen) {
    if (screen)
        lastBottomScreenNumber_ = screen->number;
    else
        lastBottomScreenNumber_.reset();
}

std::optional<Screen> WidgetWindowManager::screenOf(const QWidget* window) const {
    if (!window) return std::nullopt;
    return windowServer().screenContaining(centreOf(frameOf(window)));
}

std::optional<Screen> WidgetWindowManager::focusedWindowScreen() const {
    const Platform& platform = Platform::shared();
    const auto app = platform.workspace().frontmostApplication();
    if (!app) return std::nullopt;
    Accessibility& ax = platform.accessibility();
    const WindowServer& ws = platform.windowServer();
    const auto focused = ax.copyAttributeValue(ax.applicationElement(app->processIdentifier), AXNames::focusedWindow);
    if (focused.ok()) {
        if (const auto element = focused.value.element()) {
            const auto number = ax.windowNumber(*element);
            if (number.ok() && number.value != 0) {
                if (const auto window = ws.window(number.value)) {
                    if (auto screen = ws.screenContaining(centreOf(window->bounds))) return screen;
                }
            }
        }
    }
    if (const auto front = ws.frontmostWindowInfo(platform.workspace(), ax))
        return ws.screenContaining(centreOf(front->window.bounds));
    return std::nullopt;
}

std::optional<Screen> WidgetWindowManager::preferredWidgetScreen() const {
    if (auto s = focusedWindowScreen()) return s;
    const WindowServer& ws = windowServer();
    if (const auto pointer = ws.pointerLocation())
        if (auto s = ws.screenContaining(*pointer)) return s;
    if (auto s = ws.mainScreen()) return s;
    if (auto s = lastBottomScreen()) return s;
    const auto all = ws.screens();
    if (all.isEmpty()) return std::nullopt;
    return all.front();
}

void WidgetWindowManager::placeAtBottom(WidgetPanel* panel, std::optional<Screen> screen) const {
    const WindowServer& ws = windowServer();
    if (!screen) {
        if (const auto pointer = ws.pointerLocation()) screen = ws.screenContaining(*pointer);
    }
    if (!screen) screen = ws.mainScreen();
    if (!screen) {
        const auto all = ws.screens();
        if (!all.isEmpty()) screen = all.front();
    }
    if (screen) {
        // The centre sits bottomCentreOffset above the visible frame's bottom (y grows down).
        const CGRect& visible = screen->visibleFrame;
        const QSize size = panel->size();
        panel->move(qRound(visible.midX() - size.width() / 2.0),
                    qRound(visible.maxY() - bottomCentreOffset - size.height() / 2.0));
    }
    orderFront(panel);
}

WidgetPanel* WidgetWindowManager::makePanel(QWidget* view, const WidgetPanelSpec& spec) const {
    WidgetPanel* panel = WidgetPanel::makeHosting(view, spec.chrome, spec.contentSize, spec.minimumSize);
    panel->setLevel(spec.level);
    return panel;
}

// ---- Recording and processing ----

void WidgetWindowManager::showWaveWidget(RecordingMode mode) {
    assertMainThread();
    // A new turn's surface: a late result of an older turn must not hide it.
    processingOwnerSessionID_.reset();
    if (handsOverToIsland(mode, island())) {
        closeTransientWindow();
        const auto screen = preferredWidgetScreen();
        setLastBottomScreen(screen);
        runOnMainActor([this, mode, screen] { island().show(islandMode(mode), screen); });
        emit changed();
        return;
    }
    runOnMainActor([this] { island().dismiss(false); });
    closeTransientWindow();

    auto* view = new WaveWidgetView(mode);
    WidgetPanel* panel =
        makePanel(view, widgetPanelSpec(WidgetPanelKind::recordingWidget, {}, usesActivityLayout(mode)));
    placeAtBottom(panel, std::nullopt);
    setLastBottomScreen(screenOf(panel));
    transientWindow_ = panel;
    transientKind_ = TransientWidgetKind::wave;
    emit changed();
}

void WidgetWindowManager::showProcessingWidget(RecordingMode mode, std::optional<QString> ownerSessionID,
                                               std::optional<Screen> screen) {
    assertMainThread();
    if (handsOverToIsland(mode, island())) {
        closeTransientWindow();
        std::optional<Screen> target = screen;
        if (!target) target = lastBottomScreen();
        if (!target) target = preferredWidgetScreen();
        if (target) setLastBottomScreen(target);
        runOnMainActor(
            [this, mode, ownerSessionID, target] { island().present(islandMode(mode), ownerSessionID, target); });
        processingOwnerSessionID_ = std::move(ownerSessionID);
        emit changed();
        return;
    }

    auto* view = new ProcessingWidgetView(mode);
    const WidgetPanelSpec spec =
        widgetPanelSpec(WidgetPanelKind::processingWidget, WidgetPanel::fittingSize(view), usesActivityLayout(mode));

    if (transientWindow_ && transientKind_ == TransientWidgetKind::wave) {
        // Take the recording widget's panel over: same centre, moved only to stay on screen.
        WidgetPanel* panel = transientWindow_;
        const CGPoint centre = centreOf(frameOf(panel));
        std::optional<Screen> remembered = screenOf(panel);
        if (!remembered) remembered = lastBottomScreen();
        panel->replaceRootView(view, spec.contentSize);
        if (remembered) {
            const CGRect& visible = remembered->visibleFrame;
            const QSize size = panel->size();
            const double x =
                std::max(visible.minX(), std::min(visible.maxX() - size.width(), centre.x - size.width() / 2.0));
            // Top-left coordinates: the bottom edge (maxY) wins for a panel taller than the frame.
            const double y =
                std::min(visible.maxY() - size.height(), std::max(visible.minY(), centre.y - size.height() / 2.0));
            panel->move(qRound(x), qRound(y));
        }
        orderFront(panel);
        processingOwnerSessionID_ = std::move(ownerSessionID);
        transientKind_ = TransientWidgetKind::processing;
        const auto now = screenOf(panel);
        setLastBottomScreen(now ? now : remembered);
        emit changed();
        return;
    }

    hideTransientWidget();
    WidgetPanel* panel = makePanel(view, spec);
    std::optional<Screen> target = screen;
    if (!target && ownerSessionID) target = lastBottomScreen();
    if (!target) target = screenOf(QApplication::activeWindow());
    if (!target) target = preferredWidgetScreen();
    if (!target) target = lastBottomScreen();
    placeAtBottom(panel, target);
    transientWindow_ = panel;
    transientKind_ = TransientWidgetKind::processing;
    if (const auto now = screenOf(panel))
        setLastBottomScreen(now);
    else if (target)
        setLastBottomScreen(target);
    processingOwnerSessionID_ = std::move(ownerSessionID);
    emit changed();
}

void WidgetWindowManager::hideTransientWidget() {
    assertMainThread();
    runOnMainActor([this] { island().dismiss(false); });
    if (transientKind_ == TransientWidgetKind::processing) closeTransientWindow();
    processingOwnerSessionID_.reset();
    emit changed();
}

void WidgetWindowManager::closeTransientWindow() {
    assertMainThread();
    const bool had = transientWindow_ || transientKind_;
    dismissPanel(transientWindow_);
    transientKind_.reset();
    if (had) emit changed();
}

// ---- Error hint card ----

namespace {

// Tells once that a panel is up: its window exposed, on the loop's turn after the one that drew
// it. A panel that goes first, or is not up a second after, tells all the same.
class PanelUpWatch final : public QObject {
public:
    PanelUpWatch(WidgetPanel* panel, std::function<void()> up) : QObject(panel), up_(std::move(up)) {
        bound_ = Clock::shared().after(std::chrono::seconds(1), this, [this] { tell(); });
        QWindow* window = panel->windowHandle();
        if (!window) return;
        window->installEventFilter(this);
        if (window->isExposed()) tellAfterThisTurn();
    }
    ~PanelUpWatch() override { tell(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) tellAfterThisTurn();
        return false;
    }

private:
    void tellAfterThisTurn() {
        const auto main = Executor::main();
        if (!main) return tell();
        main->post([self = QPointer<PanelUpWatch>(this)] {
            if (self) self->tell();
        });
    }
    void tell() {
        bound_.cancel();
        if (auto up = std::exchange(up_, nullptr)) up();
    }
    std::function<void()> up_;
    TimerHandle bound_;
};

} // namespace

void WidgetWindowManager::showErrorHint(ErrorPresentation presentation, std::function<void()> onUp) {
    assertMainThread();
    const auto delay = ErrorHintView::autoDismissDelay(presentation);
    if (!delay && !presentation.secondaryAction) {
        QPointer<WidgetWindowManager> weak(this);
        presentation.secondaryAction = ErrorButton{ErrorActionKind::dismiss(), [weak] {
                                                       if (weak) weak->hideErrorHint();
                                                   }};
    }
    auto* view = new ErrorHintView(presentation);
    const WidgetPanelSpec spec = widgetPanelSpec(WidgetPanelKind::errorHint, WidgetPanel::fittingSize(view));

    dismissPanel(errorHintWindow_, &errorHintDismissWorkItem_);
    WidgetPanel* panel = makePanel(view, spec);
    placeAtBottom(panel, lastBottomScreen());
    if (onUp) new PanelUpWatch(panel, std::move(onUp));
    errorHintWindow_ = panel;
    errorHint_ = std::move(presentation);

    if (delay) {
        QPointer<WidgetPanel> weakPanel(panel);
        errorHintDismissWorkItem_ = Clock::shared().after(Clock::fromSeconds(*delay), this, [this, weakPanel] {
            if (weakPanel && errorHintWindow_ == weakPanel) hideErrorHint();
        });
    }
    emit changed();
}

void WidgetWindowManager::hideErrorHint() {
    assertMainThread();
    const bool had = errorHintWindow_ || errorHint_;
    dismissPanel(errorHintWindow_, &errorHintDismissWorkItem_);
    errorHint_.reset();
    if (had) emit changed();
}

// ---- Hint toasts ----

void WidgetWindowManager::showHint(const QString& text, double duration) {
    assertMainThread();
    auto* view = new HintToastView(text);
    WidgetPanelSpec spec = widgetPanelSpec(WidgetPanelKind::hintToast);
    spec.contentSize.setHeight(std::max(spec.contentSize.height(), view->heightForWidth(spec.contentSize.width())));
    WidgetPanel* panel = makePanel(view, spec);
    placeAtBottom(panel, lastBottomScreen());
    hintToasts_.removeAll(nullptr);
    hintToasts_.append(panel);
    QPointer<WidgetPanel> weakPanel(panel);
    Clock::shared().after(Clock::fromSeconds(duration), panel, [this, weakPanel] {
        if (!weakPanel) return;
        hintToasts_.removeAll(weakPanel);
        QPointer<WidgetPanel> toast = weakPanel;
        dismissPanel(toast);
        emit changed();
    });
    emit changed();
}

QList<WidgetPanel*> WidgetWindowManager::hintToasts() const {
    QList<WidgetPanel*> up;
    for (const auto& toast : hintToasts_)
        if (toast) up.append(toast);
    return up;
}

std::optional<QString> WidgetWindowManager::hintText() const {
    const auto up = hintToasts();
    if (up.isEmpty()) return std::nullopt;
    return static_cast<HintToastView*>(up.back()->rootView())->text();
}

// ---- Memory notices ----

void WidgetWindowManager::showMemoryNotice(QWidget* view, WidgetPanelKind kind, double seconds) {
    const WidgetPanelSpec spec = widgetPanelSpec(kind, WidgetPanel::fittingSize(view));
    dismissPanel(memoryNoticeWindow_, &memoryNoticeDismissWorkItem_);
    WidgetPanel* panel = makePanel(view, spec);
    placeAtBottom(panel, lastBottomScreen());
    panel->move(panel->x(), qRound(panel->y() - memoryNoticeLift));
    memoryNoticeWindow_ = panel;
    QPointer<WidgetPanel> weakPanel(panel);
    memoryNoticeDismissWorkItem_ = Clock::shared().after(Clock::fromSeconds(seconds), this, [this, weakPanel] {
        if (weakPanel && memoryNoticeWindow_ == weakPanel) hideMemoryNotice();
    });
    emit changed();
}

void WidgetWindowManager::showMemoryAwarenessNotice() {
    assertMainThread();
    QPointer<WidgetWindowManager> weak(this);
    auto* view = new MemoryAwarenessNoticeView(Loc::shared(), [weak] {
        if (weak) weak->hideMemoryNotice();
    });
    showMemoryNotice(view, WidgetPanelKind::memoryAwarenessNotice, memoryAwarenessNoticeSeconds);
}

void WidgetWindowManager::showMemoryUpdatedNotice(std::optional<QString> memoryID) {
    assertMainThread();
    if (!memoryUpdatedNoticeEnabled()) return;
    QPointer<WidgetWindowManager> weak(this);
    auto* view = new MemoryUpdatedNoticeView(Loc::shared(), memoryID.value_or(QString()), [weak] {
        if (weak) weak->hideMemoryNotice();
    });
    showMemoryNotice(view, WidgetPanelKind::memoryUpdatedNotice, memoryUpdatedNoticeSeconds);
}

void WidgetWindowManager::hideMemoryNotice() {
    assertMainThread();
    const bool had = memoryNoticeWindow_;
    dismissPanel(memoryNoticeWindow_, &memoryNoticeDismissWorkItem_);
    if (had) emit changed();
}

// ---- Account switch ----

void WidgetWindowManager::handleActiveContextChange() {
    assertMainThread();
    endQuickAnswerSession(std::nullopt, true);
    closeAllResultWindows();
    if (activeContextChangeHandler_) activeContextChangeHandler_();
    runOnMainActor([this] { island().dismiss(true); });
    hideTransientWidget();
    runOnMainActor([this] {
        if (island().hasPanel() && island().mode()) island().dismiss(false);
    });
    if (transientKind_ == TransientWidgetKind::wave) closeTransientWindow();
    hideErrorHint();
    hideMemoryNotice();
}

void WidgetWindowManager::runOnMainActor(std::function<void()> fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    if (auto main = Executor::main()) main->post(std::move(fn));
}

} // namespace ostrel
