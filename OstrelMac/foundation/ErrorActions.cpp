#include "foundation/ErrorActions.h"

#include "platform/Platform.h"
#include "platform/SystemSettings.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ostrel {

void ErrorActionTarget::openSystemSettings(SystemSettingsPane pane) {
    Platform::shared().systemSettings().openPrivacyPane(pane);
}

namespace {

std::function<void()> onMainThread(std::function<void()> fn) {
    // Handlers run from button slots and queued calls: what a retry action throws stops here.
    return [fn = std::move(fn)] {
        auto guarded = [fn] { invokeGuarded(fn, "error button"); };
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            guarded();
        else if (const auto main = Executor::main())
            main->post(guarded);
    };
}

} // namespace

std::optional<ErrorButton> makeErrorButton(const std::optional<ErrorActionKind>& kind, std::function<void()> retry,
                                           std::shared_ptr<ErrorActionTarget> target) {
    if (!kind || !target) return std::nullopt;
    std::function<void()> action;
    switch (kind->value()) {
    case ErrorActionKind::Case::retry:
        if (!retry) return std::nullopt;
        action = [target, retry = std::move(retry)] {
            target->hideErrorHint();
            retry();
        };
        break;
    case ErrorActionKind::Case::openSystemSettings:
        action = [target, pane = kind->pane().value_or(SystemSettingsPane::microphone)] {
            target->hideErrorHint();
            target->openSystemSettings(pane);
        };
        break;
    case ErrorActionKind::Case::signIn:
    case ErrorActionKind::Case::seeUsage:
        action = [target] {
            target->hideErrorHint();
            target->openAccountPage();
        };
        break;
    case ErrorActionKind::Case::dismiss:
        action = [target] { target->hideErrorHint(); };
        break;
    }
    return ErrorButton{*kind, onMainThread(std::move(action))};
}

} // namespace ostrel
