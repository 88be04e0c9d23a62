#include "app/AppWindows.h"

#include "foundation/Loc.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/NotificationCenter.h"
#include "ui/guide/FeatureVideoDetailView.h"
#include "ui/guide/GettingStartedGuideView.h"
#include "ui/onboarding/OnboardingView.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QWidget* makeWindow(const QString& title, QSize size) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false); // closing hides; the controller keeps it
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

void front(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QWidget* makeOnboardingWindow(std::function<void()> completion) {
    auto* window = makeWindow(Loc::shared().t(u"onboarding.welcome"_s), QSize(460, 560));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new OnboardingView(std::move(completion), nullptr, nullptr, window);
    layout->addWidget(view);
    window->setFixedWidth(460);
    window->resize(460, std::max(560, view->minimumSizeHint().height()));
    return window;
}

namespace {

std::optional<CGRect> mainVisibleFrame() {
    const auto screen = Platform::shared().windowServer().mainScreen();
    if (!screen) return std::nullopt;
    return screen->visibleFrame;
}

void centre(QWidget* window) {
    const auto frame = mainVisibleFrame();
    if (!frame) return;
    const QSize size = window->size();
    window->move(qRound(frame->origin.x + (frame->size.width - size.width()) / 2),
                 qRound(frame->origin.y + (frame->size.height - size.height()) / 2));
}

void remove(QPointer<QWidget>& slot) {
    if (!slot) return;
    slot->hide();
    slot->setParent(nullptr);
    slot->deleteLater(); // a button of the page may still be on the stack
    slot = nullptr;
}

// The window's one content view, replacing (and letting go of) whatever was there.
void install(QWidget* window, QPointer<QWidget>& slot, QWidget* content) {
    remove(slot);
    slot = content;
    window->layout()->addWidget(content);
}

QWidget* makeHostWindow(QSize size) {
    QWidget* window = makeWindow(QString(), size);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    return window;
}

} // namespace

QSize GettingStartedGuideWindowController::contentSize(std::optional<QSize> visibleFrame) {
    const QSize reference = visibleFrame.value_or(QSize(1360, 960));
    return {std::min(reference.width() - 40, 1360), std::min(reference.height() - 40, 960)};
}

GettingStartedGuideWindowController::GettingStartedGuideWindowController() {
    std::optional<QSize> frame;
    if (const auto visible = mainVisibleFrame())
        frame = QSize(qRound(visible->size.width), qRound(visible->size.height));
    window_ = makeHostWindow(contentSize(frame));
    window_->setWindowTitle(Loc::shared().t(u"gettingStarted.guideWindowTitle"_s));
    centre(window_);
    window_->installEventFilter(this);
}

GettingStartedGuideWindowController::~GettingStartedGuideWindowController() { delete window_; }

GettingStartedGuideView* GettingStartedGuideWindowController::guideView() const {
    return qobject_cast<GettingStartedGuideView*>(content_.data());
}

void GettingStartedGuideWindowController::show(GettingStartedGuideStep step) {
    if (!window_) return;
    isHandlingClose_ = false;
    step_ = step;
    // A language switched since the last showing applies.
    window_->setWindowTitle(Loc::shared().t(u"gettingStarted.guideWindowTitle"_s));
    QPointer<GettingStartedGuideWindowController> self(this);
    auto* guide = new GettingStartedGuideView(step, [self] {
        if (!self) return;
        self->handleClose();
        if (self->window_) self->window_->close();
    });
    install(window_, content_, guide);
    front(window_);
}

void GettingStartedGuideWindowController::handleClose() {
    if (isHandlingClose_) return;
    isHandlingClose_ = true;
    if (window_ && window_->focusWidget()) window_->focusWidget()->clearFocus(); // ends any editing
    remove(content_);
    if (MainWindowOpening* opener = MainWindowOpening::installed()) opener->openMainWindow(SidebarPage::gettingStarted);
}

bool GettingStartedGuideWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) handleClose();
    return QObject::eventFilter(watched, event);
}

FeatureVideoDetailWindowController::FeatureVideoDetailWindowController() {
    window_ = makeHostWindow(QSize(720, 680));
    centre(window_);
    window_->installEventFilter(this);
}

FeatureVideoDetailWindowController::~FeatureVideoDetailWindowController() { delete window_; }

FeatureVideoDetailView* FeatureVideoDetailWindowController::page() const {
    return qobject_cast<FeatureVideoDetailView*>(content_.data());
}

void FeatureVideoDetailWindowController::show(FeatureVideoType feature) {
    if (!window_) return;
    feature_ = feature;
    window_->setWindowTitle(Loc::shared().t(feature == FeatureVideoType::promptBuilder
                                                ? u"gettingStarted.promptBuilderTitle"_s
                                                : u"gettingStarted.qnaTitle"_s));
    window_->setMinimumSize(contentSize);
    window_->resize(contentSize);
    centre(window_);
    QPointer<FeatureVideoDetailWindowController> self(this);
    install(window_, content_, new FeatureVideoDetailView(feature, [self] {
                if (self && self->window_) self->window_->close();
            }));
    front(window_);
}

bool FeatureVideoDetailWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The clips stop with the page; the main window is not brought forward.
    if (watched == window_ && event->type() == QEvent::Close) remove(content_);
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
