#include "ui/widgets/WidgetPanel.h"

#include "foundation/UserDefaultsFlag.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPalette>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int resizeEdge = 6;

QVBoxLayout* pinnedLayout(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QWidget* clearView(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAutoFillBackground(false);
    return view;
}

// Brings this application forward when a press lands anywhere in a panel, the hosted
// controls included (they take the press themselves), then lets the press go on.
class PanelPressWatcher : public QObject {
public:
    static void ensureInstalled() {
        static PanelPressWatcher* watcher = nullptr;
        if (watcher || !qApp) return;
        watcher = new PanelPressWatcher(qApp);
        qApp->installEventFilter(watcher);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (qobject_cast<WidgetPanel*>(widget->window()) && widget->window() != widget) activateThisApplication();
        }
        return false;
    }

private:
    using QObject::QObject;
};

int upToPoint(double v) { return int(std::ceil(v - 1e-9)); }

} // namespace

void activateThisApplication() {
    Workspace& workspace = Platform::shared().workspace();
    const auto own = workspace.runningApplications(Bundle::main().bundleIdentifier());
    if (own.isEmpty() || own.first().isActive) return;
    workspace.activate(own.first().processIdentifier);
}

WidgetPanel::~WidgetPanel() { emit aboutToBeDestroyed(this); }

WidgetPanel* WidgetPanel::makeHosting(QWidget* rootView, ChromeStyle chromeStyle, QSize size, QSize minSize) {
    return new WidgetPanel(chromeStyle, rootView, size, minSize);
}

WidgetPanel::WidgetPanel(ChromeStyle chromeStyle, QWidget* rootView, QSize size, QSize minSize)
    : QWidget(nullptr), chromeStyle_(chromeStyle) {
    PanelPressWatcher::ensureInstalled();
    setObjectName(QStringLiteral("WidgetPanel"));
    hostingView_ = clearView(nullptr);
    hostingView_->setObjectName(QStringLiteral("hostingView"));
    pinnedLayout(hostingView_);
    containerView_ = clearView(this);
    containerView_->setObjectName(QStringLiteral("containerView"));
    pinnedLayout(containerView_)->addWidget(hostingView_);
    pinnedLayout(this)->addWidget(containerView_);
    host(rootView);

    applyWindowFlags();
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The light look, whatever the desktop's theme.
    setPalette(QPalette(QColor(0xEC, 0xEC, 0xEC)));
    setMouseTracking(true);
    if (chromeStyle_ == ChromeStyle::standard && minSize.isValid()) setMinimumSize(minSize);
    resize(size);
}

void WidgetPanel::applyWindowFlags() {
    Qt::WindowFlags flags = Qt::FramelessWindowHint;
    if (chromeStyle_ == ChromeStyle::transient)
        flags |= Qt::Tool | Qt::WindowDoesNotAcceptFocus;
    else
        flags |= Qt::Window;
    if (level_ > normalLevel) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
}

void WidgetPanel::host(QWidget* rootView) {
    if (rootView_) {
        hostingView_->layout()->removeWidget(rootView_);
        rootView_->deleteLater();
    }
    rootView_ = rootView;
    if (rootView) {
        rootView->setParent(hostingView_);
        hostingView_->layout()->addWidget(rootView);
        rootView->show();
    }
}

void WidgetPanel::replaceRootView(QWidget* rootView, QSize contentSize) {
    host(rootView);
    const QPoint bottomLeft = geometry().bottomLeft();
    containerView_->resize(contentSize);
    setGeometry(QRect(QPoint(bottomLeft.x(), bottomLeft.y() - contentSize.height() + 1), contentSize));
    hostingView_->layout()->activate();
    layout()->activate();
}

QSizeF WidgetPanel::fittingSize(QWidget* view) {
    if (!view) return {};
    view->ensurePolished();
    if (view->layout()) view->layout()->activate();
    const QSize hint = view->sizeHint();
    const bool fixedWidth = view->minimumWidth() == view->maximumWidth();
    const int width = fixedWidth ? view->minimumWidth() : hint.width();
    const int height = view->hasHeightForWidth() ? view->heightForWidth(width) : hint.height();
    return QSizeF(width, std::max(height, view->minimumHeight()));
}

void WidgetPanel::setLevel(int level) {
    if (level == level_) return;
    level_ = level;
    const bool wasVisible = isVisible();
    applyWindowFlags();
    if (wasVisible) show();
}

void WidgetPanel::setVisible(bool visible) {
    if (visible) {
        winId(); // the platform window must exist before the desktop is told about it
        if (QWindow* window = windowHandle()) {
            window->setObjectName(objectName());
            // The desktop may have changed the window's flags; the widget keeps the same ones.
            if (Platform::shared().windowServer().showOnAllSpaces(*window)) overrideWindowFlags(window->flags());
        }
    }
    QWidget::setVisible(visible);
}

void WidgetPanel::mousePressEvent(QMouseEvent* event) {
    activateThisApplication();
    if (chromeStyle_ == ChromeStyle::standard && event->button() == Qt::LeftButton) {
        if (QWindow* window = windowHandle()) {
            const QPoint p = event->position().toPoint();
            Qt::Edges edges;
            if (p.x() < resizeEdge) edges |= Qt::LeftEdge;
            if (p.x() >= width() - resizeEdge) edges |= Qt::RightEdge;
            if (p.y() < resizeEdge) edges |= Qt::TopEdge;
            if (p.y() >= height() - resizeEdge) edges |= Qt::BottomEdge;
            if (edges ? window->startSystemResize(edges) : movableByWindowBackground_ && window->startSystemMove())
                return;
        }
    }
    QWidget::mousePressEvent(event);
}

WidgetPanelSpec widgetPanelSpec(WidgetPanelKind kind, QSizeF fit, bool activityLayout) {
    using enum WidgetPanelKind;
    const WidgetPanel::ChromeStyle transient = WidgetPanel::ChromeStyle::transient;
    const WidgetPanel::ChromeStyle standard = WidgetPanel::ChromeStyle::standard;
    const int fitW = upToPoint(fit.width());
    const int fitH = upToPoint(fit.height());
    const int status = WidgetPanel::statusLevel;
    const int normal = WidgetPanel::normalLevel;
    switch (kind) {
    case hintToast:
        return {transient, {280, 36}, {}, status};
    case recordingWidget:
        return {transient, activityLayout ? QSize(172, 28) : QSize(320, 32), {}, status};
    case processingWidget:
        return {transient, activityLayout ? QSize(172, 28) : QSize(std::clamp(fitW, 220, 340), 32), {}, status};
    case errorHint:
        return {transient, {328, std::max(56, fitH)}, {}, status};
    case memoryAwarenessNotice:
        return {transient, {std::max(330, fitW), std::max(64, fitH)}, {}, status};
    case memoryUpdatedNotice:
        return {transient, {std::max(150, fitW), std::max(32, fitH)}, {}, status};
    case quickAnswerResult:
        return {standard, {580, 420}, {480, 300}, normal};
    case prompt:
        return {standard, {740, 580}, {480, 300}, normal};
    case quickAnswerConversation:
        return {standard, {600, 430}, {520, 340}, normal};
    }
    return {transient, {}, {}, status};
}

bool usesActivityLayout(RecordingMode mode) {
    return mode == RecordingMode::transcript && userDefaultsFlag(QStringLiteral("settings.beta.dictalineProgressUI"));
}

bool showChosenLayout(RecordingMode mode, QWidget* activity, QWidget* classic) {
    const bool chosen = usesActivityLayout(mode);
    activity->setVisible(chosen);
    classic->setVisible(!chosen);
    return chosen;
}

} // namespace ostrel
