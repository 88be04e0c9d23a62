#include "delivery/DictalineGazeDeliveryCoordinator.h"

#include "foundation/UserDefaultsFlag.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QPointer>

namespace ostrel {

DictalineGazeDeliveryCoordinator& DictalineGazeDeliveryCoordinator::shared() {
    return ServiceRegistry::instance().resolve<DictalineGazeDeliveryCoordinator>();
}

void DictalineGazeDeliveryCoordinator::cancel(const std::optional<QString>& sessionID) {
    // With gaze delivery off no turn should stay latched, whichever session asks.
    const bool any = !sessionID || !userDefaultsFlag(QStringLiteral("settings.eyeTracking.dictalineDelivery"));
    if (!any && latched_ && *sessionID != *latched_) return;
    latched_.reset();
}

void DictalineGazeDeliveryCoordinator::appendLog(QString event, std::optional<QString> sessionID, QVariantMap fields) {
    log_.append(LogRecord{std::move(event), std::move(sessionID), std::move(fields)});
}

void DictalineGazeDeliveryCoordinator::hideOverlayForCapture(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (overlayVisible_) {
        overlayVisible_ = false;
        overlayHiddenForCapture_ = true;
    }
    appendLog(QStringLiteral("overlay_capture_hide"), sessionID, {{QStringLiteral("ok"), true}});
}

void DictalineGazeDeliveryCoordinator::endOverlayCaptureSuspension(const std::optional<QString>& sessionID) {
    const auto restore = [this, sessionID] {
        if (!overlayHiddenForCapture_) return;
        overlayHiddenForCapture_ = false;
        overlayVisible_ = true;
        appendLog(QStringLiteral("overlay_capture_restore"), sessionID, {{QStringLiteral("ok"), true}});
    };
    if (isMainThread()) {
        restore();
        return;
    }
    // The coordinator lives for the process; the shared instance outlives any capture.
    if (auto main = Executor::main()) main->post(restore);
}

} // namespace ostrel
