#include "delivery/AXSurfaceInputResolver.h"

#include "platform/Platform.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"

#include <QSet>
#include <cmath>

namespace ostrel {

namespace {

using Failure = AXSurfaceInputFocusFailure;
using FK = Failure::Kind;
using Availability = SurfaceSemanticFocusActionAvailability;

constexpr qint64 kConfirmationWalkLimit = 4000;
constexpr double kSemanticMessagingTimeout = 0.8;

double now() { return Clock::shared().uptimeSeconds(); }

Failure failure(FK kind) { return Failure{kind, std::nullopt}; }
Failure axFailure(AXError code) { return Failure{FK::axError, axErrorCode(code)}; }

bool isTextInputRole(const QString& role) { return AXSystemSurfaceInputTreeReader::isCandidateRole(role); }

bool isTolerated(AXError code) { return code == AXError::noValue || code == AXError::attributeUnsupported; }

// The handle's age is known, not negative and at most the limit (exactly the limit passes).
bool isYoung(const AXSurfaceInputSelectionHandle& handle) {
    const double t = now();
    const double age = t - handle.capturedAt();
    return std::isfinite(handle.capturedAt()) && std::isfinite(t) && age >= 0 &&
           age <= AXSurfaceInputResolver::maximumSelectionAge;
}

// The handle checks every operation starts with: present, this resolver's, young enough, and
// its process still the target application.
std::optional<Failure> handleFailure(const AXSurfaceInputResolution& resolution, const QUuid& ownerID) {
    const auto& handle = resolution.selectionHandle;
    if (!handle) return failure(FK::selectionUnavailable);
    if (!handle->ownerID() || *handle->ownerID() != ownerID) return failure(FK::selectionOwnerMismatch);
    if (!isYoung(*handle)) return failure(FK::selectionExpired);
    const auto app = runningApplication(resolution.target.pid);
    if (!app) return failure(FK::processMissing);
    if (!bundleIdentityMatches(*app, resolution.target.bundleIdentifier)) return failure(FK::processIdentityMismatch);
    return std::nullopt;
}

bool isTargetFrontmost(const AXSurfaceInputTarget& target) {
    const auto front = Platform::shared().workspace().frontmostApplication();
    return front && front->processIdentifier == target.pid && bundleIdentityMatches(*front, target.bundleIdentifier);
}

// One focusing operation: every message is timed against the selection's expiry, the first
// failure ends it.
class FocusRun {
public:
    FocusRun(const AXSurfaceInputResolution& resolution, const QUuid& ownerID, const ShouldCancel& shouldCancel)
        : resolution_(resolution), ownerID_(ownerID), shouldCancel_(shouldCancel),
          ax_(Platform::shared().accessibility()) {}

    std::optional<Failure> run(bool confirmsFocus);

private:
    using Check = std::optional<Failure>;

    bool stop() const { return shouldCancel_ && shouldCancel_(); }
    double expiry() const {
        return resolution_.selectionHandle->capturedAt() + AXSurfaceInputResolver::maximumSelectionAge;
    }
    const AXElement& element() const { return resolution_.selectionHandle->element(); }
    const AXSurfaceInputTarget& target() const { return resolution_.target; }
    bool expired() const { return now() >= expiry(); }

    Failure mapped(AXError code) const {
        if (expired()) return failure(FK::selectionExpired);
        if (code == AXError::apiDisabled) return failure(FK::accessibilityUnavailable);
        return axFailure(code);
    }
    // Sets the receiver's time-out from the time left before the message goes.
    Check arm(const AXElement& receiver) const;
    Check ageFailure() const;
    // The element's process or window, asked by a timed message, must be the target's.
    template <typename Ask>
    Check identityOf(const AXElement& e, Ask ask, qint64 expected, FK mismatch);
    Check processOf(const AXElement& e);
    Check windowOf(const AXElement& e);
    // Absent value when the attribute is not there.
    Check readOptionalBool(const AXElement& e, const QString& attribute, std::optional<bool>* out);
    Check readSettable(const AXElement& e, const QString& attribute, std::optional<bool>* out);
    Check writable(const AXElement& e);
    // An element attribute (the focused element, a parent) read by a timed message.
    Check readLink(const AXElement& e, const QString& attribute, AXElement* out);
    Check attempt(bool confirmsFocus);

    const AXSurfaceInputResolution& resolution_;
    const QUuid& ownerID_;
    const ShouldCancel& shouldCancel_;
    Accessibility& ax_;
    AXElement application_;
};

std::optional<Failure> FocusRun::arm(const AXElement& receiver) const {
    const double remaining = expiry() - now();
    if (!(std::isfinite(remaining) && remaining > 0)) return failure(FK::selectionExpired);
    const double t = std::clamp(remaining, 0.002, AXSurfaceInputResolver::defaultReadLimits.messagingTimeout);
    if (const AXError e = ax_.setMessagingTimeout(receiver, float(t)); e != AXError::success) return mapped(e);
    if (expired()) return failure(FK::selectionExpired);
    return std::nullopt;
}

std::optional<Failure> FocusRun::ageFailure() const {
    if (!isYoung(*resolution_.selectionHandle)) return failure(FK::selectionExpired);
    return std::nullopt;
}

template <typename Ask>
std::optional<Failure> FocusRun::identityOf(const AXElement& e, Ask ask, qint64 expected, FK mismatch) {
    if (stop()) return failure(FK::cancelled);
    if (auto f = arm(e)) return f;
    const auto answer = ask(e);
    if (!answer.ok()) return mapped(answer.error);
    if (qint64(answer.value) != expected) return failure(mismatch);
    return std::nullopt;
}

std::optional<Failure> FocusRun::processOf(const AXElement& e) {
    return identityOf(
        e, [this](const AXElement& x) { return ax_.processIdentifier(x); }, target().pid, FK::processIdentityMismatch);
}

std::optional<Failure> FocusRun::windowOf(const AXElement& e) {
    return identityOf(
        e, [this](const AXElement& x) { return ax_.windowNumber(x); }, qint64(target().windowID),
        FK::exactWindowIdentityMismatch);
}

std::optional<Failure> FocusRun::readOptionalBool(const AXElement& e, const QString& attribute,
                                                  std::optional<bool>* out) {
    if (stop()) return failure(FK::cancelled);
    if (auto f = arm(e)) return f;
    const auto result = ax_.copyAttributeValue(e, attribute);
    if (isTolerated(result.error)) return std::nullopt;
    if (!result.ok()) return mapped(result.error);
    if (expired()) return failure(FK::selectionExpired);
    const auto value = result.value.boolean();
    if (!value) return failure(FK::focusNotConfirmed);
    *out = value;
    return std::nullopt;
}

std::optional<Failure> FocusRun::readSettable(const AXElement& e, const QString& attribute, std::optional<bool>* out) {
    if (stop()) return failure(FK::cancelled);
    if (auto f = arm(e)) return f;
    const auto result = ax_.isAttributeSettable(e, attribute);
    if (isTolerated(result.error)) return std::nullopt;
    if (!result.ok()) return mapped(result.error);
    if (expired()) return failure(FK::selectionExpired);
    *out = result.value;
    return std::nullopt;
}

// Failure, or notWritable when the element is not an enabled, writable text input. All four
// reads are made whatever the role.
std::optional<Failure> FocusRun::writable(const AXElement& e) {
    if (stop()) return failure(FK::cancelled);
    if (auto f = arm(e)) return f;
    const auto role = ax_.copyAttributeValue(e, AXNames::role);
    if (!role.ok()) return mapped(role.error);
    if (expired()) return failure(FK::selectionExpired);
    const auto roleText = role.value.string();
    if (!roleText) return failure(FK::focusNotConfirmed);
    std::optional<bool> enabled, editable, valueSettable, selectedTextSettable;
    if (auto f = readOptionalBool(e, AXNames::enabled, &enabled)) return f;
    if (auto f = readOptionalBool(e, AXNames::editable, &editable)) return f;
    if (auto f = readSettable(e, AXNames::value, &valueSettable)) return f;
    if (auto f = readSettable(e, AXNames::selectedText, &selectedTextSettable)) return f;

    bool ok = false;
    if (!isTextInputRole(*roleText) || enabled != true)
        ok = false;
    else if (!editable)
        ok = valueSettable == true || selectedTextSettable == true;
    else if (!*editable)
        ok = false;
    else
        ok = !(valueSettable == false && selectedTextSettable == false);
    if (!ok) return failure(FK::notWritable);
    return std::nullopt;
}

std::optional<Failure> FocusRun::readLink(const AXElement& e, const QString& attribute, AXElement* out) {
    if (stop()) return failure(FK::cancelled);
    if (auto f = arm(e)) return f;
    const auto result = ax_.copyAttributeValue(e, attribute);
    // Nothing there: the focus cannot be followed to the input.
    if (isTolerated(result.error)) return failure(FK::focusNotConfirmed);
    if (!result.ok()) return mapped(result.error);
    if (expired()) return failure(FK::selectionExpired);
    const auto linked = result.value.element();
    if (!linked || linked->isNull()) return failure(FK::focusNotConfirmed);
    *out = *linked;
    return std::nullopt;
}

std::optional<Failure> FocusRun::attempt(bool confirmsFocus) {
    if (stop()) return failure(FK::cancelled);
    if (auto f = arm(element())) return f;
    if (stop()) return failure(FK::cancelled);
    if (auto f = ageFailure()) return f;
    if (!isTargetFrontmost(target())) return failure(FK::targetNotFrontmost);
    if (const AXError e = ax_.setAttributeValue(element(), AXNames::focused, AXValue(true)); e != AXError::success)
        return mapped(e);
    // The write stays even when the caller stops now.
    if (stop()) return failure(FK::cancelled);
    if (!confirmsFocus) return std::nullopt;

    AXElement focused;
    if (auto f = readLink(application_, AXNames::focusedUIElement, &focused)) return f;
    if (auto f = processOf(focused)) return f;
    if (auto f = windowOf(focused)) return f;
    if (auto f = writable(focused)) return f;

    // The focus must be on the input or inside it.
    AXElement current = focused;
    QSet<AXElement> visited;
    for (qint64 i = 0; i < kConfirmationWalkLimit; ++i) {
        if (current == element()) {
            if (expired()) return failure(FK::selectionExpired);
            if (stop()) return failure(FK::cancelled);
            if (auto f = ageFailure()) return f;
            if (!isTargetFrontmost(target())) return failure(FK::targetNotFrontmost);
            return std::nullopt;
        }
        if (visited.contains(current)) return failure(FK::focusNotConfirmed); // a circle
        visited.insert(current);
        AXElement parent;
        if (auto f = readLink(current, AXNames::parent, &parent)) return f;
        if (stop()) return failure(FK::cancelled);
        if (auto f = arm(parent)) return f;
        current = parent;
    }
    return failure(expired() ? FK::selectionExpired : FK::focusNotConfirmed);
}

std::optional<Failure> FocusRun::run(bool confirmsFocus) {
    if (stop()) return failure(FK::cancelled);
    if (auto f = handleFailure(resolution_, ownerID_)) return f;
    if (!isTargetFrontmost(target())) return failure(FK::targetNotFrontmost);
    application_ = ax_.applicationElement(target().pid);
    if (auto f = processOf(application_)) return f;
    if (auto f = processOf(element())) return f;
    if (auto f = windowOf(element())) return f;
    if (auto f = writable(element())) return f;
    if (stop()) return failure(FK::cancelled);
    if (auto f = arm(element())) return f;
    const auto settable = ax_.isAttributeSettable(element(), AXNames::focused);
    if (!settable.ok()) return mapped(settable.error);
    if (expired()) return failure(FK::selectionExpired);
    if (!settable.value) return failure(FK::notFocusable);

    auto result = attempt(confirmsFocus);
    if (!confirmsFocus) return result;
    // The application may still be moving the focus: a few more tries before the handle ages.
    const auto& schedule = AXSurfaceInputResolver::settleSchedule;
    for (qint64 i = 0; i < schedule.additionalAttempts; ++i) {
        if (!result || (result->kind != FK::notWritable && result->kind != FK::focusNotConfirmed)) break;
        if (stop()) return failure(FK::cancelled);
        if (expiry() - now() <= schedule.interval) break;
        if (stop()) return failure(FK::cancelled);
        if (!AXSurfaceInputResolver::waitSliced(schedule.interval, shouldCancel_)) return failure(FK::cancelled);
        if (expired()) break;
        result = attempt(true);
    }
    return result;
}

// The element of a handle that may take a press: only identity is checked, every platform
// error is reported with its code.
std::optional<Failure> semanticActionElement(const AXSurfaceInputResolution& resolution, const QUuid& ownerID) {
    if (auto f = handleFailure(resolution, ownerID)) return f;
    Accessibility& ax = Platform::shared().accessibility();
    const AXElement& element = resolution.selectionHandle->element();
    if (const AXError e = ax.setMessagingTimeout(element, float(kSemanticMessagingTimeout)); e != AXError::success)
        return axFailure(e);
    const auto pid = ax.processIdentifier(element);
    if (!pid.ok()) return axFailure(pid.error);
    if (pid.value != resolution.target.pid) return failure(FK::processIdentityMismatch);
    const auto number = ax.windowNumber(element);
    if (!number.ok()) return axFailure(number.error);
    if (number.value != resolution.target.windowID) return failure(FK::exactWindowIdentityMismatch);
    return std::nullopt;
}

} // namespace

QString rawValue(SurfaceSemanticFocusAction action) {
    return action == SurfaceSemanticFocusAction::press ? QStringLiteral("press") : QStringLiteral("raise_then_press");
}

AXSurfaceInputFocusResult AXSurfaceInputResolver::focusSynchronously(const AXSurfaceInputResolution& resolution,
                                                                     bool confirmsFocus,
                                                                     const ShouldCancel& shouldCancel) const {
    FocusRun run(resolution, ownerID_, shouldCancel);
    return AXSurfaceInputFocusResult{run.run(confirmsFocus)};
}

SurfaceSemanticFocusActionAvailability
AXSurfaceInputResolver::declaredFocusActionSynchronously(const AXSurfaceInputResolution& resolution) const {
    if (auto f = semanticActionElement(resolution, ownerID_)) return Availability::unavailable(*f);
    const auto actions = Platform::shared().accessibility().copyActionNames(resolution.selectionHandle->element());
    if (isTolerated(actions.error)) return Availability::notDeclared();
    if (!actions.ok()) return Availability::unavailable(axFailure(actions.error));
    if (!actions.value.contains(AXNames::pressAction)) return Availability::notDeclared();
    return Availability::declared(actions.value.contains(AXNames::raiseAction)
                                      ? SurfaceSemanticFocusAction::raiseThenPress
                                      : SurfaceSemanticFocusAction::press);
}

SurfaceSemanticFocusActionResult
AXSurfaceInputResolver::performFocusActionSynchronously(SurfaceSemanticFocusAction action,
                                                        const AXSurfaceInputResolution& resolution) const {
    if (auto f = semanticActionElement(resolution, ownerID_)) return {f};
    Accessibility& ax = Platform::shared().accessibility();
    const AXElement& element = resolution.selectionHandle->element();
    if (action == SurfaceSemanticFocusAction::raiseThenPress) (void)ax.performAction(element, AXNames::raiseAction);
    if (const AXError e = ax.performAction(element, AXNames::pressAction); e != AXError::success) return {axFailure(e)};
    return {};
}

QCoro::Task<AXSurfaceInputFocusResult> AXSurfaceInputResolver::focus(AXSurfaceInputResolution resolution,
                                                                     ShouldCancel shouldCancel) {
    auto job = operationQueue_->run(
        [this, resolution, shouldCancel] { return focusSynchronously(resolution, true, shouldCancel); });
    auto result = co_await std::move(job);
    co_return result;
}

QCoro::Task<AXSurfaceInputFocusResult> AXSurfaceInputResolver::writeFocusAttribute(AXSurfaceInputResolution resolution,
                                                                                   ShouldCancel shouldCancel) {
    auto job = operationQueue_->run(
        [this, resolution, shouldCancel] { return focusSynchronously(resolution, false, shouldCancel); });
    auto result = co_await std::move(job);
    co_return result;
}

QCoro::Task<SurfaceSemanticFocusActionAvailability>
AXSurfaceInputResolver::declaredFocusAction(AXSurfaceInputResolution resolution) {
    auto job = operationQueue_->run([this, resolution] { return declaredFocusActionSynchronously(resolution); });
    auto result = co_await std::move(job);
    co_return result;
}

QCoro::Task<SurfaceSemanticFocusActionResult>
AXSurfaceInputResolver::performFocusAction(SurfaceSemanticFocusAction action, AXSurfaceInputResolution resolution) {
    auto job = operationQueue_->run(
        [this, action, resolution] { return performFocusActionSynchronously(action, resolution); });
    auto result = co_await std::move(job);
    co_return result;
}

} // namespace ostrel
