#include "delivery/AXSystemSurfaceWindowActivator.h"

#include "delivery/SurfaceDeliveryPolicy.h"
#include "delivery/SurfaceMainActorHop.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <variant>

namespace ostrel {

namespace {

using Failure = SurfaceWindowActivationFailure;

SurfaceWindowActivationResult failed(Failure f) { return {f}; }

// A call past its messaging time-out answers cannotComplete.
Failure classify(AXError error) {
    switch (error) {
    case AXError::cannotComplete:
        return Failure::timedOut;
    case AXError::invalidUIElement:
    case AXError::invalidUIElementObserver:
        return Failure::exactWindowMissing;
    default:
        return Failure::exactWindowRaiseFailed;
    }
}

bool sameApplication(const std::optional<RunningApplication>& app, const QString& bundleIdentifier) {
    return app && !app->bundleIdentifier.isEmpty() &&
           normalizedSurfaceBundleIdentifier(app->bundleIdentifier) == bundleIdentifier;
}

AXElement applicationElement(qint32 pid, double messagingTimeout) {
    Accessibility& ax = Platform::shared().accessibility();
    AXElement app = ax.applicationElement(pid);
    ax.setMessagingTimeout(app, float(messagingTimeout));
    // Some applications build their accessibility tree only when asked; ignoring these is fine.
    ax.setAttributeValue(app, AXNames::manualAccessibility, true);
    ax.setAttributeValue(app, AXNames::enhancedUserInterface, true);
    return app;
}

std::variant<AXElement, Failure> exactWindowElement(const AXElement& app, quint32 windowID, qint64 maximumWindowCount) {
    Accessibility& ax = Platform::shared().accessibility();
    const AXResult<qint64> count = ax.attributeValueCount(app, AXNames::windows);
    if (!count.ok()) return classify(count.error);
    if (count.value < 1) return Failure::exactWindowMissing;
    const AXResult<std::vector<AXValue>> windows =
        ax.copyAttributeValues(app, AXNames::windows, 0, std::min(count.value, maximumWindowCount));
    if (!windows.ok()) return classify(windows.error);
    for (const AXValue& value : windows.value) {
        const auto element = value.element();
        if (!element) continue;
        const AXResult<quint32> number = ax.windowNumber(*element);
        if (number.ok() && number.value == windowID) return *element;
    }
    return Failure::exactWindowMissing;
}

} // namespace

AXSystemSurfaceWindowActivator::AXSystemSurfaceWindowActivator(Settings settings,
                                                               std::shared_ptr<SerialQueue> operationQueue)
    : settings_(settings), operationQueue_(std::move(operationQueue)) {}

QCoro::Task<SurfaceWindowActivationResult>
AXSystemSurfaceWindowActivator::activateAndRaiseExactWindow(AXSurfaceInputTarget target, ShouldCancel shouldCancel) {
    if (!target.isValid()) co_return failed(Failure::exactWindowMissing);
    if (shouldCancel()) co_return failed(Failure::cancelled);
    Workspace& workspace = Platform::shared().workspace();
    const std::optional<RunningApplication> app = workspace.runningApplication(target.pid);
    if (!app) co_return failed(Failure::processMissing);
    if (!sameApplication(app, target.bundleIdentifier)) co_return failed(Failure::processIdentityMismatch);

    try {
        for (qint64 attempt = 0;; ++attempt) {
            const qint64 pid = app->processIdentifier;
            auto activation = onMainActor([&workspace, pid] { return workspace.activate(pid); });
            const bool accepted = co_await activation;
            if (!accepted && !settings_.continuesAfterAppKitActivationRefusal)
                co_return failed(Failure::activationFailed);
            auto settle = Clock::shared().sleep(settings_.activationSettle);
            co_await settle;
            if (shouldCancel()) co_return failed(Failure::cancelled);

            const bool refused = !accepted && settings_.continuesAfterAppKitActivationRefusal;
            auto raise = operationQueue_->run(
                [this, target, refused, shouldCancel] { return raiseExactWindow(target, refused, shouldCancel); });
            const SurfaceWindowActivationResult raised = co_await std::move(raise);
            if (!raised.isActivated()) co_return raised;
            auto raiseSettle = Clock::shared().sleep(settings_.raiseSettle);
            co_await raiseSettle;
            if (shouldCancel()) co_return failed(Failure::cancelled);

            // Awaited rather than blocking the caller: a slow application must not hold the
            // main thread while the queue waits on it.
            SurfaceFocusConvergence observed;
            if (operationQueue_->isCurrent()) {
                observed = observeFocusConvergence(target);
            } else {
                auto observe = operationQueue_->run([this, target] { return observeFocusConvergence(target); });
                observed = co_await std::move(observe);
            }
            switch (observed) {
            case SurfaceFocusConvergence::converged:
                co_return SurfaceWindowActivationResult::activated();
            case SurfaceFocusConvergence::processMissing:
                co_return failed(Failure::processMissing);
            case SurfaceFocusConvergence::identityMismatch:
                co_return failed(Failure::processIdentityMismatch);
            case SurfaceFocusConvergence::windowMissing:
                co_return failed(Failure::exactWindowMissing);
            case SurfaceFocusConvergence::notFrontmost:
            case SurfaceFocusConvergence::notFocused:
                if (attempt + 1 >= settings_.maximumFocusConvergenceAttempts)
                    co_return failed(Failure::activationFailed);
                break;
            }
        }
    } catch (const std::exception&) {
        // The queue or the main thread went away under the call: the delivery is over.
    }
    co_return failed(Failure::cancelled);
}

SurfaceWindowActivationResult AXSystemSurfaceWindowActivator::raiseExactWindow(const AXSurfaceInputTarget& target,
                                                                               bool appKitRefusedActivation,
                                                                               const ShouldCancel& shouldCancel) const {
    if (shouldCancel()) return failed(Failure::cancelled);
    Accessibility& ax = Platform::shared().accessibility();
    const AXElement app = applicationElement(target.pid, settings_.messagingTimeout);
    const auto window = exactWindowElement(app, target.windowID, settings_.maximumWindowCount);
    if (const auto* f = std::get_if<Failure>(&window)) return failed(*f);
    if (shouldCancel()) return failed(Failure::cancelled);
    if (appKitRefusedActivation) {
        ax.setAttributeValue(app, AXNames::frontmost, true);
        if (shouldCancel()) return failed(Failure::cancelled);
    }
    const AXElement& element = std::get<AXElement>(window);
    const AXError main = ax.setAttributeValue(element, AXNames::main, true);
    if (main != AXError::success && main != AXError::attributeUnsupported && main != AXError::notImplemented)
        return failed(classify(main));
    const AXError raised = ax.performAction(element, AXNames::raiseAction);
    if (raised != AXError::success) return failed(classify(raised));
    return SurfaceWindowActivationResult::activated();
}

SurfaceFocusConvergence
AXSystemSurfaceWindowActivator::observeFocusConvergence(const AXSurfaceInputTarget& target) const {
    const Platform& platform = Platform::shared();
    const auto app = platform.workspace().runningApplication(target.pid);
    if (!app) return SurfaceFocusConvergence::processMissing;
    if (!sameApplication(app, target.bundleIdentifier)) return SurfaceFocusConvergence::identityMismatch;
    const auto front = platform.workspace().frontmostApplication();
    if (!front || front->processIdentifier != target.pid || !sameApplication(front, target.bundleIdentifier))
        return SurfaceFocusConvergence::notFrontmost;
    const auto list = platform.windowServer().windowList(
        WindowListOption::includingWindow | WindowListOption::excludeDesktopElements, target.windowID);
    const bool listed =
        list && std::any_of(list->begin(), list->end(), [&](const WindowInfo& w) {
            return w.number == target.windowID && w.ownerProcessIdentifier == target.pid && w.layer == 0;
        });
    if (!listed) return SurfaceFocusConvergence::windowMissing;
    Accessibility& ax = platform.accessibility();
    const AXResult<AXValue> focused =
        ax.copyAttributeValue(applicationElement(target.pid, settings_.messagingTimeout), AXNames::focusedWindow);
    const auto window = focused.ok() ? focused.value.element() : std::nullopt;
    if (!window) return SurfaceFocusConvergence::notFocused;
    const AXResult<quint32> number = ax.windowNumber(*window);
    return number.ok() && number.value == target.windowID ? SurfaceFocusConvergence::converged
                                                          : SurfaceFocusConvergence::notFocused;
}

} // namespace ostrel
