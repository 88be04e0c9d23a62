#include "ui/WidgetWindowManager.h"

#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

WidgetWindowManager::WidgetWindowManager(QObject* parent) : ObservableObject(parent) {}

WidgetWindowManager::~WidgetWindowManager() { hintTimer_.cancel(); }

WidgetWindowManager& WidgetWindowManager::shared() {
    return ServiceRegistry::instance().resolve<WidgetWindowManager>();
}

void WidgetWindowManager::showHint(const QString& text, double duration) {
    assertMainThread();
    hintTimer_.cancel();
    hintText_ = text;
    emit changed();
    hintTimer_ = Clock::shared().after(Clock::fromSeconds(duration), this, [this] {
        hintText_.reset();
        emit changed();
    });
}

void WidgetWindowManager::showErrorHint(ErrorPresentation presentation) {
    assertMainThread();
    errorHint_ = std::move(presentation);
    emit changed();
}

void WidgetWindowManager::hideErrorHint() {
    assertMainThread();
    if (!errorHint_) return;
    errorHint_.reset();
    emit changed();
}

void WidgetWindowManager::showTransientWidget(TransientWidgetKind kind, std::optional<QString> sessionID) {
    assertMainThread();
    transientKind_ = kind;
    transientSessionID_ = std::move(sessionID);
    emit changed();
}

void WidgetWindowManager::hideTransientWidget() { closeTransientWindow(); }

void WidgetWindowManager::closeTransientWindow() {
    assertMainThread();
    if (!transientKind_ && !transientSessionID_) return;
    transientKind_.reset();
    transientSessionID_.reset();
    emit changed();
}

void WidgetWindowManager::runOnMainActor(std::function<void()> fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    if (auto main = Executor::main()) main->post(std::move(fn));
}

} // namespace ostrel
