// The gesture side of the selection coordinator: mouse triggers with their cooldown, keyboard
// bursts closed by a quiet time, gesture phases forwarded in order, and the suspension of all
// of it while another component holds a token.

#include "capture/SelectionCaptureCoordinator.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/MainActor.h"

#include <QPointer>

namespace ostrel {

using Phase = SelectionGesturePhase;

namespace {
bool sameCanonicalKey(const std::optional<QString>& a, const std::optional<QString>& b) {
    return normalizeSelectionText(a) == normalizeSelectionText(b);
}
} // namespace

// ---- Suspension ----

EventDrivenCaptureSuspensionToken SelectionCaptureCoordinator::beginEventDrivenCaptureSuspension() {
    assertMainThread();
    const EventDrivenCaptureSuspensionToken token{QUuid::createUuid(), eventDrivenCaptureSuspensionGeneration_};
    eventDrivenCaptureSuspensionOwnerIDs_.insert(token.id);
    reconcileSuspension();
    return token;
}

void SelectionCaptureCoordinator::endEventDrivenCaptureSuspension(const EventDrivenCaptureSuspensionToken& token) {
    assertMainThread();
    // A stop since the token was made voided it.
    if (token.generation != eventDrivenCaptureSuspensionGeneration_) return;
    if (!eventDrivenCaptureSuspensionOwnerIDs_.remove(token.id)) return;
    reconcileSuspension();
}

void SelectionCaptureCoordinator::reconcileSuspension() {
    const bool wanted = !eventDrivenCaptureSuspensionOwnerIDs_.isEmpty();
    if (wanted == eventDrivenCaptureSuspended_) return;
    eventDrivenCaptureSuspended_ = wanted;
    if (wanted || !deferredKeyboardTerminalWhileSuspended_) return;
    const SelectionGestureEvent deferred = *deferredKeyboardTerminalWhileSuspended_;
    deferredKeyboardTerminalWhileSuspended_.reset();
    if (keyboardSelectionGestureToken_ != deferred.token) return;
    flushKeyboardSelectionCapture();
    if (keyboardSelectionGestureToken_ == deferred.token) keyboardSelectionGestureToken_.reset();
}

// ---- Phases to the owner ----

void SelectionCaptureCoordinator::deliver(const SelectionGestureEvent& event) {
    switch (event.phase) {
    case Phase::began:
        if (eventDrivenCaptureSuspended_) return;
        consumerKnownSelectionGestureTokens_.insert(event.token);
        break;
    case Phase::ended:
        if (!consumerKnownSelectionGestureTokens_.contains(event.token)) return;
        break;
    case Phase::cancelled:
        if (!consumerKnownSelectionGestureTokens_.remove(event.token)) return;
        break;
    }
    if (onSelectionGesture) onSelectionGesture(event);
}

void SelectionCaptureCoordinator::deliverCancelled(const SelectionGestureToken& token) {
    deliver({token, Phase::cancelled, std::nullopt});
}

void SelectionCaptureCoordinator::giveUp(const std::optional<SelectionGestureToken>& token) {
    if (token) observer_->cancelGesture(*token);
}

// ---- Mouse triggers ----

void SelectionCaptureCoordinator::selectionEventObserverDidDetect(SelectionTrigger trigger,
                                                                  const std::optional<SelectionGestureToken>& token) {
    if (token && explicitlyCancelledSelectionGestureTokens_.contains(*token)) return giveUp(token);
    if (!isTracking_ || eventDrivenCaptureSuspended_) return giveUp(token);
    const auto windowKey = windowKeyForCapture();
    if (!windowKey || currentPid_ == 0 || !targetIsFrontmost()) return giveUp(token);
    if (onSidebarSelectionChanged) onSidebarSelectionChanged(currentBundleID_);
    if (trigger == SelectionTrigger::click) return giveUp(token);
    const SelectionIntentSource intent = trigger == SelectionTrigger::drag ? SelectionIntentSource::mouseDrag
                                         : trigger == SelectionTrigger::doubleClick
                                             ? SelectionIntentSource::doubleClick
                                             : SelectionIntentSource::tripleClick;
    if (onSelectionIntent) onSelectionIntent(*windowKey, intent, Clock::shared().now());
    const Clock::Duration now = Clock::shared().uptime();
    if (!(spatialAnnotationsEnabledForSession_ && token) && lastEventDrivenCapture_ &&
        now - *lastEventDrivenCapture_ < eventDrivenCooldown)
        return giveUp(token);
    lastEventDrivenCapture_ = now;
    const bool axOnly = axOnlyFor(currentBundleID_);
    if (eventDrivenSelectionCaptureOverride) {
        if (!eventDrivenSelectionCaptureOverride(*windowKey, token)) giveUp(token);
        return;
    }
    QPointer<SelectionCaptureCoordinator> self(this);
    const Outcome outcome = immediateCapture(*windowKey, !axOnly, axOnly, token, [self, token](bool found) {
        if (self && !found) self->giveUp(token);
    });
    if (outcome == Outcome::missed) giveUp(token);
}

// ---- Keyboard bursts ----

void SelectionCaptureCoordinator::selectionEventObserverDidObserveSelectionIntent(
    SelectionIntentSource source, const std::optional<SelectionGestureToken>& token) {
    if (token && explicitlyCancelledSelectionGestureTokens_.contains(*token)) {
        observer_->cancelKeyboardGesture(*token);
        return;
    }
    const auto windowKey = isTracking_ && !eventDrivenCaptureSuspended_ ? windowKeyForCapture() : std::nullopt;
    if (!windowKey || currentPid_ == 0 || !targetIsFrontmost()) {
        dropKeyboardSelection(token);
        return;
    }
    if (spatialAnnotationsEnabledForSession_ && !keyboardSelectionGestureToken_)
        observer_->cancelPendingTriggerDelivery();
    if (onSelectionIntent) onSelectionIntent(*windowKey, source, Clock::shared().now());
    if (spatialAnnotationsEnabledForSession_) {
        if (!token) return;
        if (keyboardSelectionGestureToken_ && keyboardSelectionGestureToken_ != token) {
            const auto open = keyboardSelectionGestureToken_;
            flushKeyboardSelectionCapture();
            if (keyboardSelectionGestureToken_ == open) cancelKeyboardGesture(open);
        }
        keyboardSelectionGestureToken_ = token;
    }
    const std::optional<SelectionGestureToken> burstToken = spatialAnnotationsEnabledForSession_ ? token : std::nullopt;
    keyboardSelectionCaptureWorkItem_.cancel();
    const QUuid burst = QUuid::createUuid();
    keyboardSelectionBurstID_ = burst;
    keyboardSelectionBurstWindowKey_ = windowKey;
    QPointer<SelectionCaptureCoordinator> self(this);
    const QString key = *windowKey;
    keyboardSelectionCaptureWorkItem_ =
        Clock::shared().after(keyboardSelectionCaptureDelay, this, [self, burst, burstToken, key] {
            if (self) self->keyboardBurstCapture(burst, burstToken, key);
        });
}

void SelectionCaptureCoordinator::dropKeyboardSelection(const std::optional<SelectionGestureToken>& token) {
    if (!spatialAnnotationsEnabledForSession_ || !token) return;
    if (keyboardSelectionGestureToken_ == token) {
        cancelPendingBurst(token);
        keyboardSelectionGestureToken_.reset();
    }
    observer_->cancelKeyboardGesture(*token);
    cancelledKeyboardGestureTokens_.insert(*token);
    deliverCancelled(*token);
}

void SelectionCaptureCoordinator::flushKeyboardSelectionCapture() {
    if (!keyboardSelectionBurstID_ || !keyboardSelectionBurstWindowKey_) return;
    keyboardSelectionCaptureWorkItem_.cancel();
    keyboardBurstCapture(*keyboardSelectionBurstID_, keyboardSelectionGestureToken_, *keyboardSelectionBurstWindowKey_);
}

void SelectionCaptureCoordinator::keyboardBurstCapture(const QUuid& burstID,
                                                       const std::optional<SelectionGestureToken>& token,
                                                       const QString& windowKey) {
    if (keyboardSelectionBurstID_ != burstID || keyboardSelectionGestureToken_ != token) return;
    const auto endGesture = [this, token] {
        cancelKeyboardGesture(token);
        if (token) observer_->cancelKeyboardGesture(*token);
    };
    if (!isTracking_) return endGesture();
    if (eventDrivenCaptureSuspended_) {
        // The burst stays pending: the resume (or the gesture's end) takes it up.
        keyboardSelectionCaptureWorkItem_ = {};
        return;
    }
    const auto current = currentPid_ != 0 ? windowKeyForCapture() : std::nullopt;
    if (!current || !sameCanonicalKey(current, windowKey) || !targetIsFrontmost()) return endGesture();
    const auto nothingFound = [this, token] {
        if (!token) return;
        observer_->cancelKeyboardGesture(*token);
        cancelledKeyboardGestureTokens_.insert(*token);
        if (keyboardSelectionGestureToken_ == token) keyboardSelectionGestureToken_.reset();
        deliverCancelled(*token);
    };
    const bool axOnly = axOnlyFor(currentBundleID_);
    if (keyboardSelectionCaptureOverride) {
        if (!keyboardSelectionCaptureOverride(*current, token)) nothingFound();
    } else {
        QPointer<SelectionCaptureCoordinator> self(this);
        const Outcome outcome = immediateCapture(*current, !axOnly, axOnly, token, [self, nothingFound](bool found) {
            if (self && !found) nothingFound();
        });
        if (outcome == Outcome::missed) nothingFound();
    }
    if (keyboardSelectionBurstID_ == burstID) {
        keyboardSelectionCaptureWorkItem_ = {};
        keyboardSelectionBurstID_.reset();
        keyboardSelectionBurstWindowKey_.reset();
    }
}

void SelectionCaptureCoordinator::cancelPendingBurst(const std::optional<SelectionGestureToken>& token) {
    if (token && keyboardSelectionGestureToken_ != token) return;
    keyboardSelectionCaptureWorkItem_.cancel();
    keyboardSelectionCaptureWorkItem_ = {};
    keyboardSelectionBurstID_.reset();
    keyboardSelectionBurstWindowKey_.reset();
}

void SelectionCaptureCoordinator::cancelKeyboardGesture(const std::optional<SelectionGestureToken>& token) {
    cancelPendingBurst(token);
    if (!token) {
        keyboardSelectionGestureToken_.reset();
        return;
    }
    if (keyboardSelectionGestureToken_ == token) {
        observer_->cancelKeyboardGesture(*token);
        keyboardSelectionGestureToken_.reset();
        cancelledKeyboardGestureTokens_.insert(*token);
        deliverCancelled(*token);
        return;
    }
    keyboardSelectionGestureToken_.reset();
}

// ---- Phases from the observer ----

void SelectionCaptureCoordinator::selectionEventObserverDidObserve(const SelectionGestureEvent& event) {
    if (!isTracking_) return;
    const bool isOpenKeyboard = keyboardSelectionGestureToken_ == event.token;
    if (eventDrivenCaptureSuspended_) {
        if (event.phase == Phase::began) return;
        if (!consumerKnownSelectionGestureTokens_.contains(event.token)) return;
        if (isOpenKeyboard) {
            if (event.phase == Phase::ended && keyboardSelectionBurstID_ && keyboardSelectionBurstWindowKey_) {
                keyboardSelectionCaptureWorkItem_.cancel();
                keyboardSelectionCaptureWorkItem_ = {};
                deferredKeyboardTerminalWhileSuspended_ = event;
            } else {
                cancelPendingBurst(event.token);
                keyboardSelectionGestureToken_.reset();
            }
        }
        deliver(event);
        return;
    }
    if (event.phase == Phase::began) {
        if (keyboardSelectionGestureToken_ && !isOpenKeyboard) {
            const auto open = keyboardSelectionGestureToken_;
            flushKeyboardSelectionCapture();
            if (keyboardSelectionGestureToken_ == open) cancelKeyboardGesture(open);
        }
        deliver(event);
        return;
    }
    if (cancelledKeyboardGestureTokens_.remove(event.token)) return; // the owner saw it cancelled
    if (isOpenKeyboard) {
        if (event.phase == Phase::ended) {
            flushKeyboardSelectionCapture();
            if (cancelledKeyboardGestureTokens_.remove(event.token)) return;
        } else {
            cancelPendingBurst(event.token);
        }
        if (keyboardSelectionGestureToken_ == event.token) keyboardSelectionGestureToken_.reset();
    }
    deliver(event);
}

bool SelectionCaptureCoordinator::cancelSelectionGesture(const SelectionGestureToken& token) {
    if (!isTracking_ || !consumerKnownSelectionGestureTokens_.contains(token)) return false;
    if (keyboardSelectionGestureToken_ == token) {
        cancelPendingBurst(token);
        keyboardSelectionGestureToken_.reset();
        if (deferredKeyboardTerminalWhileSuspended_ && deferredKeyboardTerminalWhileSuspended_->token == token)
            deferredKeyboardTerminalWhileSuspended_.reset();
        observer_->cancelKeyboardGesture(token);
    } else {
        observer_->cancelGesture(token);
    }
    explicitlyCancelledSelectionGestureTokens_.insert(token);
    deliverCancelled(token);
    return true;
}

void SelectionCaptureCoordinator::resetGestureState() {
    lastEventDrivenCapture_.reset();
    keyboardSelectionCaptureWorkItem_.cancel();
    keyboardSelectionCaptureWorkItem_ = {};
    keyboardSelectionBurstID_.reset();
    keyboardSelectionBurstWindowKey_.reset();
    cancelledKeyboardGestureTokens_.clear();
    explicitlyCancelledSelectionGestureTokens_.clear();
    deferredKeyboardTerminalWhileSuspended_.reset();
    if (keyboardSelectionGestureToken_) {
        const SelectionGestureToken open = *keyboardSelectionGestureToken_;
        keyboardSelectionGestureToken_.reset();
        deliverCancelled(open);
    }
    consumerKnownSelectionGestureTokens_.clear();
    ++eventDrivenCaptureSuspensionGeneration_;
    eventDrivenCaptureSuspensionOwnerIDs_.clear();
    eventDrivenCaptureSuspended_ = false;
}

} // namespace ostrel
