#pragma once
// Makes the target application frontmost and its one exact window (by window number) the
// focused main window: checks the process is still the targeted application, asks the desktop
// to activate it, raises the window through the accessibility interface, lets the window
// server settle and confirms focus converged there, activating once more if it did not.

#include "delivery/AXSurfaceInputModel.h"
#include "delivery/SurfaceDeliveryModel.h"
#include "delivery/SurfaceFocusActing.h"
#include "runtime/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>

namespace ostrel {

class SurfaceWindowActivating {
public:
    virtual ~SurfaceWindowActivating() = default;
    virtual QCoro::Task<SurfaceWindowActivationResult> activateAndRaiseExactWindow(AXSurfaceInputTarget target,
                                                                                   ShouldCancel shouldCancel) = 0;
};

enum class SurfaceFocusConvergence {
    processMissing,
    identityMismatch,
    notFrontmost,
    windowMissing,
    notFocused,
    converged
};

class AXSystemSurfaceWindowActivator final : public SurfaceWindowActivating {
public:
    struct Settings {
        qint64 maximumWindowCount = 64;
        double messagingTimeout = 0.8; // seconds, on the application element
        std::chrono::nanoseconds activationSettle = std::chrono::milliseconds(180);
        std::chrono::nanoseconds raiseSettle = std::chrono::milliseconds(180);
        qint64 maximumFocusConvergenceAttempts = 2;
        // A refused activation goes on and forces the application frontmost through the
        // accessibility interface instead.
        bool continuesAfterAppKitActivationRefusal = true;
    };
    static inline const QString operationQueueLabel = QStringLiteral("com.ostrel.surface-window-activator");

    explicit AXSystemSurfaceWindowActivator(Settings settings, std::shared_ptr<SerialQueue> operationQueue =
                                                                   std::make_shared<SerialQueue>(operationQueueLabel));

    // Never throws; the accessibility work runs on the activator's own queue.
    QCoro::Task<SurfaceWindowActivationResult> activateAndRaiseExactWindow(AXSurfaceInputTarget target,
                                                                           ShouldCancel shouldCancel) override;

    const Settings& settings() const { return settings_; }

private:
    SurfaceWindowActivationResult raiseExactWindow(const AXSurfaceInputTarget& target, bool appKitRefusedActivation,
                                                   const ShouldCancel& shouldCancel) const;
    SurfaceFocusConvergence observeFocusConvergence(const AXSurfaceInputTarget& target) const;

    Settings settings_;
    std::shared_ptr<SerialQueue> operationQueue_;
};

} // namespace ostrel
