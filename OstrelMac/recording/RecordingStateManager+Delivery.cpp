// A successful dictation's road into the target application: the plan (deliver now, hold for
// the island's target selection, recovery only, or the fallback of a drifted or missing target),
// the delivery session's effects bound to this manager, the dispatch through the text injector,
// the settlement and its log, the one completion every delivery ends in with its feedback and
// presentation, and the transcript widget that shows text that did not go in.

#include "recording/RecordingStateManager.h"

#include "account/NamespaceCoordinator.h"
#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "dictation/DictalineDeliveryPlan.h"
#include "dictation/DictalineMaterialBlock.h"
#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "foundation/TelemetryClient.h"
#include "foundation/UserDefaultsFlag.h"
#include "history/DictionaryProvider.h"
#include "platform/Devices.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"
#include "runtime/HeapTrim.h"
#include "runtime/MainActor.h"
#include "runtime/ProgramEnd.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/guide/DeliverTextController.h"
#include "ui/widgets/SelectedTargetFeedbackController.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

// The prepared result's own copy of the materials: a screenshot by its file name only.
QList<SerializedDLMaterial> preparedSerializedMaterials(const QList<DLMaterial>& materials) {
    QList<SerializedDLMaterial> out;
    for (const DLMaterial& m : materials) {
        SerializedDLMaterial record;
        record.capturedAt = m.capturedAt;
        switch (m.type.kind) {
        case DLMaterialType::Kind::ocrText:
            continue;
        case DLMaterialType::Kind::screenshot:
            record.kind = SerializedDLMaterial::Kind::screenshot;
            record.filePath = QFileInfo(m.type.filePath).fileName();
            break;
        case DLMaterialType::Kind::selectedText:
            record.kind = SerializedDLMaterial::Kind::selectedText;
            record.text = m.type.text;
            record.source = m.type.source;
            break;
        case DLMaterialType::Kind::imageFile:
            record.kind = SerializedDLMaterial::Kind::imageFile;
            record.filePath = m.type.filePath;
            break;
        case DLMaterialType::Kind::fileReference:
            record.kind = SerializedDLMaterial::Kind::fileReference;
            record.filePath = m.type.filePath;
            break;
        }
        out.append(record);
    }
    return out;
}

bool isImageMaterial(const DLMaterial& m) {
    return m.type.kind == DLMaterialType::Kind::screenshot || m.type.kind == DLMaterialType::Kind::imageFile;
}

// A screenshot is the program's own file, read through no link; an image file (the program's
// copy, or the user's file when it could not be copied) by the user's links, unless it lies below
// the program's own folders. Both within bounds, never blocking on what stands in the file's place.
std::optional<QImage> readMaterialImage(const DLMaterial& m) {
    const QString& path = m.type.filePath;
    const RegularFileReader::Result read =
        m.type.kind == DLMaterialType::Kind::screenshot
            ? readStoredFile(path, QStringLiteral("dictation screenshot"), kMaxStoredImageBytes)
            : RegularFileReader::read(path, kMaxStoredImageBytes);
    if (!read.ok()) return std::nullopt;
    QImage image = QImage::fromData(read.bytes);
    if (image.isNull()) return std::nullopt;
    return image;
}

QList<TranscriptImageAttachment> readMaterialImages(const QList<DLMaterial>& materials) {
    QList<TranscriptImageAttachment> out;
    for (const DLMaterial& m : materials) {
        if (!isImageMaterial(m)) continue;
        if (auto image = readMaterialImage(m))
            out.append({newUuidUpper(), *image, m.type.filePath, QFileInfo(m.type.filePath).fileName()});
    }
    return out;
}

QCoro::Task<DictalineInjectionDispatch> noDispatch() { co_return DictalineInjectionDispatch{}; }

QCoro::Task<void> runDispatchToEnd(QCoro::Task<DictalineInjectionDispatch> dispatch) {
    try {
        co_await dispatch;
    } catch (...) {
        logFailure("dictation delivery of an earlier turn");
    }
}

// The injector's part of a dispatch, which asks nothing of the manager.
QCoro::Task<DictalineInjectionDispatch> injectTranscript(std::shared_ptr<TextInjector> injector, QString text,
                                                         QList<QUrl> imageURLs, FocusSnapshot target) {
    DictalineInjectionDispatch dispatch;
    // A target chosen by gaze must really be in front: otherwise the text would land in
    // whatever application is.
    bool reachable = true;
    if (target.isGazeDirected()) {
        auto activating = injector->activateTarget(target);
        reachable = co_await activating;
    }
    if (imageURLs.isEmpty()) {
        dispatch.branch = DictalineInjectionDispatch::Branch::textOnly;
        if (!text.isEmpty() && target.canInject && reachable) {
            if (!target.isGazeDirected()) {
                auto activating = injector->activateTarget(target);
                co_await activating;
            }
            auto injecting = injector->injectText(text);
            dispatch.delivery.textResult = co_await injecting;
        }
    } else {
        dispatch.branch = DictalineInjectionDispatch::Branch::textAndImages;
        if (reachable) {
            auto injecting = injector->inject(text, imageURLs, target);
            dispatch.delivery = co_await injecting;
        }
    }
    co_return dispatch;
}

} // namespace

quint64 RecordingStateManager::currentContextGeneration() const {
    return testContextGenerationOverride.value_or(NamespaceCoordinator::shared().contextGeneration());
}

TranscriptLogHeader RecordingStateManager::transcriptLogHeader(const std::optional<QString>& sessionID) const {
    const QDateTime now = clock().now();
    return {sessionID.value_or(activeTranscriptSessionID.value_or(newUuidUpper())),
            activeTranscriptSessionStartedAt.value_or(now), now, activeTranscriptSessionIsRetry};
}

// ---- Planning ----

DictalinePreparedTurnResult RecordingStateManager::prepareTranscriptResult(
    QString displayText, std::optional<QString> translatedText, QUuid historyItemID, QList<QUrl> imageURLs,
    QString composedText, std::optional<FocusSnapshot> releaseFocus, QList<DLMaterial> materials,
    QList<QString> activeMaterialIDs, DictalineTurnID turn, quint64 contextGeneration, bool usesClassicFormatting) {
    assertMainThread();
    const DictalineDeliveryPlan plan = DictalineDeliveryPlan::make(releaseFocus, materials);
    DictalinePreparedTurnResult prepared;
    prepared.turn = turn;
    prepared.contextGeneration = contextGeneration;
    prepared.historyItemID = historyItemID;
    prepared.displayText = displayText;
    prepared.translatedText = std::move(translatedText);
    prepared.composedText = std::move(composedText);
    prepared.composedProfile = {toString(plan.targetCapability), plan.includesSourceLabels,
                                plan.supportsNativeFileReferences};
    prepared.serializedMaterials = preparedSerializedMaterials(materials);
    prepared.exportDraft = composeDeliveryText(displayText, materials);
    prepared.materials = std::move(materials);
    prepared.activeMaterialIDs = std::move(activeMaterialIDs);
    prepared.imageURLs = std::move(imageURLs);
    prepared.usesClassicFormatting = usesClassicFormatting;
    prepared.preparedAt = clock().now();

    const QHash<QString, DictalineMaterialRenderDescriptor> descriptors =
        materialSession.dictalineSessionCoordinator.renderDescriptors();
    prepared.renderMaterials = [descriptors](const QList<DLMaterial>& kept,
                                             const DictalinePreparedTurnResult::RenderProfile& profile) {
        QSet<QString> rendered;
        const auto capability = fromString<DictalineTargetCapability>(profile.targetCapability)
                                    .value_or(DictalineTargetCapability::markdown);
        return ostrel::materialSummaries(kept, profile.supportsNativeFileReferences, rendered, descriptors, capability,
                                         profile.includesSourceLabels);
    };
    return prepared;
}

void RecordingStateManager::planTranscriptDelivery(QString displayText, std::optional<QString> translatedText,
                                                   QUuid historyItemID, QList<QUrl> imageURLs, QString composedText,
                                                   std::optional<FocusSnapshot> releaseFocus,
                                                   QList<DLMaterial> materials, QList<QString> activeMaterialIDs,
                                                   std::optional<QString> sessionID, DictalineTurnID turn,
                                                   quint64 contextGeneration, bool usesClassicFormatting) {
    assertMainThread();
    activeTranscriptTurn = turn;
    const DictalinePreparedTurnResult prepared =
        prepareTranscriptResult(std::move(displayText), std::move(translatedText), historyItemID, std::move(imageURLs),
                                std::move(composedText), releaseFocus, std::move(materials),
                                std::move(activeMaterialIDs), turn, contextGeneration, usesClassicFormatting);

    DictalineTurnDeliverySession& session = turnDeliverySession();
    if (!session.storeResult(prepared)) {
        if (sessionID) finishTranscriptTurn(*sessionID);
        return;
    }
    QPointer<RecordingStateManager> self(this);
    const auto fallback = [self, prepared] {
        if (self) self->showTranscriptFallbackWidget(prepared);
    };

    using Disposition = DictalineTurnDeliverySession::AutomaticDisposition;
    switch (session.automaticDisposition(turn)) {
    case Disposition::deliver: {
        armTranscriptDeliveryWatchdog(sessionID, int(prepared.imageURLs.size()), fallback);
        const std::optional<FocusSnapshot> focus = session.deliverySnapshot(turn, releaseFocus);
        const TranscriptDeliveryTargetStatus status = transcriptTargetStatus(focus);
        if (status == TranscriptDeliveryTargetStatus::valid) {
            runDeliveryToEnd(session.deliverAutomatically(turn, *focus));
            return;
        }
        session.recoveryRelease(turn, false);
        const TranscriptDeliveryOutcome outcome = status == TranscriptDeliveryTargetStatus::drifted
                                                      ? TranscriptDeliveryOutcome::targetDriftFallback
                                                      : TranscriptDeliveryOutcome::noTarget;
        const TranscriptLogHeader header = transcriptLogHeader(std::nullopt);
        completeTranscriptDelivery(sessionID, turn, std::nullopt,
                                   makeUndeliveredTranscriptLog(header, prepared.materials, focus, outcome), fallback,
                                   usesClassicFormatting, contextGeneration);
        return;
    }
    case Disposition::hold:
        // Held for the user's own choice of target: nothing goes in by itself.
        if (sessionID) closeTranscriptDeliveryGap(*sessionID);
        cancelTranscriptDeliveryWatchdog(sessionID);
        if (progressUIEnabled() && sessionID) deps_.activity->apply(DictalineActivitySession::ResultReady{*sessionID});
        return;
    case Disposition::recoveryOnly:
        cancelTranscriptDeliveryWatchdog(sessionID);
        session.recoveryRelease(turn, true);
        return;
    case Disposition::ignore:
        if (sessionID) finishTranscriptTurn(*sessionID);
        return;
    }
}

void RecordingStateManager::deliverEarlierTurnResult(DictalinePreparedTurnResult prepared,
                                                     std::optional<FocusSnapshot> releaseFocus) {
    assertMainThread();
    const std::optional<QString> sessionID = prepared.turn.sessionID;
    // A moved account drops it, as the session drops its own turn's.
    if (prepared.contextGeneration != currentContextGeneration()) {
        if (sessionID) closeTranscriptDeliveryGap(*sessionID);
        return;
    }
    QPointer<RecordingStateManager> self(this);
    const auto fallback = [self, prepared] {
        if (self) self->showTranscriptFallbackWidget(prepared);
    };
    const TranscriptDeliveryTargetStatus status = transcriptTargetStatus(releaseFocus);
    if (status != TranscriptDeliveryTargetStatus::valid || !releaseFocus) {
        const TranscriptDeliveryOutcome outcome = status == TranscriptDeliveryTargetStatus::drifted
                                                      ? TranscriptDeliveryOutcome::targetDriftFallback
                                                      : TranscriptDeliveryOutcome::noTarget;
        completeTranscriptDelivery(
            sessionID, prepared.turn, std::nullopt,
            makeUndeliveredTranscriptLog(transcriptLogHeader(sessionID), prepared.materials, releaseFocus, outcome),
            fallback, prepared.usesClassicFormatting, prepared.contextGeneration);
        return;
    }
    const DictalineDeliveryPlan plan = DictalineDeliveryPlan::make(releaseFocus, prepared.materials);
    const QString text = prepared.textForInjection(
        {toString(plan.targetCapability), plan.includesSourceLabels, plan.supportsNativeFileReferences});
    runDispatchToEnd(dispatchTurnResult(std::move(prepared), text, *releaseFocus));
}

void RecordingStateManager::finishTranscriptTurn(const QString& sessionID) {
    assertMainThread();
    closeTranscriptDeliveryGap(sessionID, false);
    cancelTranscriptDeliveryWatchdog(sessionID);
    DictalineTurnDeliverySession& session = turnDeliverySession();
    session.expireRetainedResultIfNeeded();
    if (const auto current = session.currentTurn();
        !session.retainedResult() && current && current->sessionID == sessionID)
        session.retireTurn(DictalineTurnDeliverySession::RetirementReason::cancelled);
    if (deps_.widgets->processingWindowOwnerSessionID() == sessionID) deps_.widgets->hideTransientWidget();
    if (activeTranscriptSessionID == sessionID) {
        closeTranscriptSession(sessionID);
        resetTranscriptPresentation(sessionID);
        transcriptDelivery.transcriptPresentationToken.reset();
    }
}

// ---- Targets and the watchdog ----

TranscriptDeliveryTargetStatus
RecordingStateManager::transcriptTargetStatus(const std::optional<FocusSnapshot>& snapshot) const {
    using enum TranscriptDeliveryTargetStatus;
    if (!snapshot || snapshot->targetAppBundleID.isEmpty()) return noTarget;
    const auto running = [this](qint64 pid) {
        if (pid <= 0) return false;
        const auto apps = deps_.workspace->runningApplications();
        return std::any_of(apps.begin(), apps.end(),
                           [pid](const RunningApplication& a) { return a.processIdentifier == pid; });
    };
    if (snapshot->detectionHit.startsWith(QStringLiteral("gaze-delivery:pending;")))
        return running(snapshot->targetAppPID) ? valid : drifted;
    if (!snapshot->canInject) return noTarget;
    if (snapshot->isGazeDirected()) return running(snapshot->targetAppPID) ? valid : drifted;
    std::optional<QString> front = testFrontmostBundleIDOverride;
    if (!front) {
        if (const auto app = deps_.workspace->frontmostApplication(); app && !app->bundleIdentifier.isEmpty())
            front = app->bundleIdentifier;
    }
    return front && *front == snapshot->targetAppBundleID ? valid : drifted;
}

void RecordingStateManager::armTranscriptDeliveryWatchdog(const std::optional<QString>& sessionID, int imageCount,
                                                          std::function<void()> onTimeout) {
    assertMainThread();
    if (transcriptDelivery.transcriptDeliveryWatchdog) transcriptDelivery.transcriptDeliveryWatchdog->cancel();
    transcriptDelivery.transcriptDeliveryWatchdog.reset();
    transcriptDelivery.transcriptDeliveryWatchdogSessionID.reset();
    transcriptDelivery.dueTranscriptDeliveryWatchdog = nullptr;
    if (!sessionID) return;
    double delay = TranscriptTurnDeliveryState::transcriptDeliveryWatchdogSeconds;
    if (gazeDeliveryEnabledForTurn) {
        const double perImage = deps_.defaults->boolForKey(QStringLiteral("delivery.receiptLayer")) ? 2.0 : 1.5;
        delay = imageCount < 1 ? 20.0 : std::max(20.0, 10.0 + perImage * std::min(imageCount, 20));
    }
    transcriptDelivery.transcriptDeliveryWatchdogSessionID = sessionID;
    const QString id = *sessionID;
    transcriptDelivery.transcriptDeliveryWatchdog =
        clock().after(Clock::fromSeconds(delay), this, [this, id, onTimeout] {
            transcriptDelivery.transcriptDeliveryWatchdog.reset();
            auto fire = [this, id, onTimeout] {
                transcriptDelivery.transcriptDeliveryWatchdogSessionID.reset();
                if (activeTranscriptSessionID != id) return;
                finishTranscriptTurn(id);
                if (onTimeout) onTimeout();
            };
            // A delivery under way is not cut off half-way: the end of its dispatch settles the
            // turn, or fires the watchdog then.
            if (transcriptDelivery.transcriptDispatchSessionIDs.contains(id)) {
                transcriptDelivery.dueTranscriptDeliveryWatchdog = std::move(fire);
                return;
            }
            fire();
        });
}

void RecordingStateManager::cancelTranscriptDeliveryWatchdog(const std::optional<QString>& sessionID) {
    if (!sessionID || transcriptDelivery.transcriptDeliveryWatchdogSessionID != sessionID) return;
    if (transcriptDelivery.transcriptDeliveryWatchdog) transcriptDelivery.transcriptDeliveryWatchdog->cancel();
    transcriptDelivery.transcriptDeliveryWatchdog.reset();
    transcriptDelivery.transcriptDeliveryWatchdogSessionID.reset();
    transcriptDelivery.dueTranscriptDeliveryWatchdog = nullptr;
}

void RecordingStateManager::fireDueTranscriptDeliveryWatchdog(const QString& sessionID) {
    if (transcriptDelivery.transcriptDeliveryWatchdogSessionID != sessionID) return;
    if (auto fire = std::exchange(transcriptDelivery.dueTranscriptDeliveryWatchdog, nullptr)) fire();
}

// ---- Dispatch and settlement ----

QCoro::Task<DictalineInjectionDispatch>
RecordingStateManager::dispatchTranscriptDelivery(QString text, QList<QUrl> imageURLs, FocusSnapshot target,
                                                  std::optional<QString> sessionID, std::shared_ptr<bool> stopped) {
    assertMainThread();
    if (!stopped) stopped = std::make_shared<bool>(false);
    // A turn cancelled before its delivery posts a key gets none of it; from its first key on it
    // goes in whole.
    const auto cancelled = [this, &sessionID] {
        return sessionID && cancelledTranscriptDeliveries.contains(*sessionID);
    };
    // Once the user has quit, nothing goes in: the turn settles as not delivered (its history
    // is written all the same), and a delivery under way stops at its next step.
    const auto quit = [] { return ProgramEnd::hasBegun(); };
    const auto ended = [this, &sessionID, &stopped](DictalineInjectionDispatch dispatch, bool stoppedHere = true) {
        if (stoppedHere) *stopped = true;
        if (sessionID) {
            closeTranscriptDeliveryGap(*sessionID);
            cancelledTranscriptDeliveries.remove(*sessionID);
        }
        return dispatch;
    };
    if (quit()) co_return ended({});
    // With the guide in front, its armed practice field takes the turn in place of an injection.
    if (target.targetAppBundleID == Bundle::main().bundleIdentifier()) {
        DeliverTextController* field = DeliverTextController::activeController();
        if (field && field->takesDelivery()) {
            if (cancelled()) co_return ended({});
            if (sessionID) markTranscriptDeliveryPosting(*sessionID);
            const DeliverTextController::DeliveryResult local = field->deliver(text, imageURLs);
            if (local.textInserted || local.imagesInserted > 0) {
                DictalineInjectionDispatch dispatch;
                dispatch.branch = DictalineInjectionDispatch::Branch::localTextView;
                TextInjector::DeliveryResult& d = dispatch.delivery;
                d.textResult =
                    local.textInserted ? TextInjector::InjectionResult::clipboard : TextInjector::InjectionResult::none;
                d.imagesExpected = d.imagesAttempted = local.imagesRequested;
                d.imagesDispatched = d.imagesSucceeded = d.imagesStronglyConfirmed = local.imagesInserted;
                co_return ended(dispatch, false);
            }
        }
    }
    if (testDictalineInjectionOverride) {
        if (cancelled()) co_return ended({});
        if (sessionID) markTranscriptDeliveryPosting(*sessionID);
        co_return ended(testDictalineInjectionOverride(text, imageURLs, target), false);
    }

    QPointer<RecordingStateManager> self(this);
    // Waiting its turn included: the target keeps the focus until the text is in.
    const DeliveryFocusHold::Token holdingFocus = DeliveryFocusHold::shared().hold();
    if (sessionID) transcriptDelivery.transcriptDispatchSessionIDs.append(*sessionID);
    // Deliveries go in one at a time, in the order their turns asked, as when each held the
    // thread to its end: a turn whose result arrives while an earlier one still delivers comes
    // after it.
    auto queued = transcriptDelivery.transcriptDispatchLock.lock();
    const AsyncMutex::Guard inTurn = co_await std::move(queued);
    if (!self) co_return DictalineInjectionDispatch{};
    bool cancelledHere = cancelled();
    const bool quitting = quit();
    const auto stoppedByEnd = std::make_shared<bool>(false);
    DictalineInjectionDispatch dispatch;
    if (!cancelledHere && !quitting) {
        const QDateTime goingIn = clock().now();
        target = placedAfterEarlierText(std::move(target));
        TextInjector::DeliveryWatch watch;
        watch.stop = [self, id = sessionID, stoppedByEnd]() -> std::optional<PreparedInjectionInterruption> {
            if (ProgramEnd::hasBegun()) {
                *stoppedByEnd = true;
                return PreparedInjectionInterruption::cancelled();
            }
            if (self && id && self->cancelledTranscriptDeliveries.contains(*id))
                return PreparedInjectionInterruption::cancelled();
            return std::nullopt;
        };
        if (sessionID)
            watch.posting = [self, id = *sessionID] {
                if (self) self->markTranscriptDeliveryPosting(id);
            };
        TextInjector::deliveryWatch() = std::move(watch);
        auto injecting = injectTranscript(TextInjector::sharedOwned(), text, imageURLs, target);
        dispatch = co_await injecting;
        TextInjector::deliveryWatch() = {};
        if (!self) co_return DictalineInjectionDispatch{};
        if (dispatch.delivery.textDelivered() && target.selectedRangeLocation && target.selectedRangeLength == 0) {
            // What the injector typed or pasted: the text with the dictionary's replacements. The
            // field is not asked for its caret now: it may still be reading this paste from the
            // clipboard, which this thread serves.
            const qint64 length = DictionaryProvider::shared().applyReplacements(text).size();
            deliveredInsertions.append(
                {target.targetAppPID, *target.selectedRangeLocation, length, goingIn, clock().now()});
            while (deliveredInsertions.size() > 20) deliveredInsertions.removeFirst();
        }
        cancelledHere = cancelled();
        // Cut short by the quit, whatever part went in: the text is not in whole.
        if (*stoppedByEnd) dispatch.delivery = {.preparedInterruption = PreparedInjectionInterruption::cancelled()};
    }
    ended({}, false);
    if (sessionID) {
        transcriptDelivery.transcriptDispatchSessionIDs.removeOne(*sessionID);
        // Once the session has settled the turn (which cancels the watchdog) or left it.
        if (transcriptDelivery.dueTranscriptDeliveryWatchdog)
            Executor::main()->post([self, id = *sessionID] {
                if (self) self->fireDueTranscriptDeliveryWatchdog(id);
            });
    }
    *stopped = cancelledHere || quitting || *stoppedByEnd;
    if (cancelledHere) co_return DictalineInjectionDispatch{};

    const QString outcome = toString(dispatch.delivery.textResult);
    const QString charCount = QString::number(graphemeCount(text));
    if (deps_.telemetry) {
        const QMap<QString, QString> context{{QStringLiteral("outcome"), outcome},
                                             {QStringLiteral("detection_hit"), target.detectionHit},
                                             {QStringLiteral("target_app"), target.targetAppBundleID},
                                             {QStringLiteral("char_count"), charCount},
                                             {QStringLiteral("latency_ms"), QStringLiteral("unknown")},
                                             {QStringLiteral("os_version"), deps_.devices->systemVersion()},
                                             {QStringLiteral("hw_model"), deps_.devices->hardwareModel()}};
        deps_.telemetry->captureMessage(QStringLiteral("injection_outcome"), [&](TelemetryScope& scope) {
            scope.setContext(QStringLiteral("injection"), context);
            scope.setTag(QStringLiteral("injection_outcome"), outcome);
            scope.setTag(QStringLiteral("detection_hit"), target.detectionHit);
            scope.setTag(QStringLiteral("target_app"), target.targetAppBundleID);
            scope.setLevel(TelemetryLevel::info);
        });
    }
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::injectionOutcome,
                            {{QStringLiteral("outcome"), outcome},
                             {QStringLiteral("detection_hit"), target.detectionHit},
                             {QStringLiteral("target_app"), target.targetAppBundleID},
                             {QStringLiteral("char_count"), qint64(graphemeCount(text))},
                             {QStringLiteral("latency_ms"), qint64(-1)}});
    co_return dispatch;
}

QCoro::Task<DictalineInjectionDispatch> RecordingStateManager::dispatchTurnResult(DictalinePreparedTurnResult result,
                                                                                  QString text, FocusSnapshot target) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    const auto stopped = std::make_shared<bool>(false);
    auto dispatching = dispatchTranscriptDelivery(text, result.imageURLs, target, result.turn.sessionID, stopped);
    const DictalineInjectionDispatch dispatch = co_await dispatching;
    if (!self || *stopped || self->turnDeliverySession().currentTurn() == result.turn ||
        result.contextGeneration != self->currentContextGeneration())
        co_return dispatch;
    self->settleTranscriptDelivery(
        DictalineDeliveryReport{result, target, text, dispatch, DictalineDeliveryReport::Trigger::automatic});
    co_return dispatch;
}

// A turn's snapshot reads the field's caret when its result comes, which may be before the texts
// of the turns before it are in, or while one of them is going in (the caret is then the one that
// delivery set). A turn said right after the text before it goes where the field's own caret is
// as it goes in (after that text, or where the user has put it since), and just after that text
// when the field tells no caret; a turn said elsewhere (the user clicked there) goes there, past
// the texts put in since it was read, as a single turn does.
FocusSnapshot RecordingStateManager::placedAfterEarlierText(FocusSnapshot target) const {
    if (!target.selectedRangeLocation || target.selectedRangeLength != 0 || !target.capturedAt.isValid()) return target;
    const qint64 pid = target.targetAppPID;
    const DeliveredInsertion* last = nullptr;
    for (const DeliveredInsertion& in : deliveredInsertions)
        if (in.pid == pid) last = &in;
    // Read once every earlier text was in: the caret is the user's, as for a single turn.
    if (!last || last->ended < target.capturedAt) return target;
    bool readDuringDelivery = false;
    qint64 said = *target.selectedRangeLocation;
    for (const DeliveredInsertion& in : deliveredInsertions) {
        if (in.pid != pid) continue;
        if (in.began < target.capturedAt && target.capturedAt <= in.ended)
            readDuringDelivery = true;
        else if (in.began >= target.capturedAt && in.location <= said)
            said += in.length;
    }
    const qint64 end = last->location + last->length;
    if (!readDuringDelivery && said != end) {
        target.selectedRangeLocation = said;
        return target;
    }
    // A caret still at the start of that text means the field has not taken it in yet.
    const std::optional<qint64> caret = liveCaret(pid);
    target.selectedRangeLocation = caret && *caret != last->location ? *caret : end;
    return target;
}

std::optional<qint64> RecordingStateManager::liveCaret(qint64 pid) const {
    const std::optional<FocusSnapshot> live =
        testLiveFocusSnapshotOverride ? testLiveFocusSnapshotOverride() : TextInjector::captureFocusSnapshot();
    if (!live || live->targetAppPID != pid || !live->selectedRangeLocation || live->selectedRangeLength != 0)
        return std::nullopt;
    return live->selectedRangeLocation;
}

TranscriptDeliveryOutcome RecordingStateManager::settleTranscriptDelivery(const DictalineDeliveryReport& report) {
    assertMainThread();
    const TextInjector::DeliveryResult& r = report.dispatch.delivery;
    TranscriptDeliveryOutcome outcome;
    bool widgetNeeded = false;
    std::optional<TranscriptDeliveryFeedback> feedback;
    if (report.dispatch.branch == DictalineInjectionDispatch::Branch::textOnly) {
        widgetNeeded = !r.textDelivered();
        outcome = widgetNeeded ? TranscriptDeliveryOutcome::widgetFallback : TranscriptDeliveryOutcome::textOnly;
    } else {
        outcome = ostrel::transcriptDeliveryOutcome(r, report.snapshot, report.textForInjection);
        widgetNeeded = ostrel::transcriptFallbackWidgetNeeded(r, report.textForInjection);
        feedback = ostrel::transcriptDeliveryFeedback(r, report.textForInjection);
    }
    const DictalinePreparedTurnResult& result = report.result;
    const TranscriptLogHeader header = transcriptLogHeader(result.turn.sessionID);
    TranscriptSessionLog log = makeSettledTranscriptLog(header, result.materials, report.snapshot, r, outcome,
                                                        widgetNeeded, transcriptDeliveryTrigger(report.trigger));
    std::function<void()> onFallback;
    if (widgetNeeded) {
        QPointer<RecordingStateManager> self(this);
        onFallback = [self, result] {
            if (self) self->showTranscriptFallbackWidget(result);
        };
    }
    completeTranscriptDelivery(result.turn.sessionID, result.turn, feedback, std::move(log), std::move(onFallback),
                               result.usesClassicFormatting, result.contextGeneration, report.snapshot);
    return outcome;
}

void RecordingStateManager::releaseHeldTranscriptResult(const DictalinePreparedTurnResult& result) {
    assertMainThread();
    const TranscriptLogHeader header = transcriptLogHeader(result.turn.sessionID);
    QPointer<RecordingStateManager> self(this);
    completeTranscriptDelivery(
        result.turn.sessionID, result.turn, std::nullopt, makeReleasedTranscriptLog(header, result.materials),
        [self, result] {
            if (self) self->showTranscriptFallbackWidget(result);
        },
        result.usesClassicFormatting, result.contextGeneration);
}

void RecordingStateManager::bindTurnDeliveryDependencies(DictalineTurnDeliverySession& session) {
    QPointer<RecordingStateManager> self(this);
    DictalineTurnDeliverySession::Dependencies d;
    d.captureLiveFocus = [self]() -> std::optional<FocusSnapshot> {
        if (self && self->testLiveFocusSnapshotOverride) return self->testLiveFocusSnapshotOverride();
        return TextInjector::captureFocusSnapshot();
    };
    d.targetStatus = [self](const std::optional<FocusSnapshot>& snapshot) {
        return self ? self->transcriptTargetStatus(snapshot) : TranscriptDeliveryTargetStatus::noTarget;
    };
    d.plan = [](const std::optional<FocusSnapshot>& target, const QList<DLMaterial>& materials) {
        const DictalineDeliveryPlan plan = DictalineDeliveryPlan::make(target, materials);
        return DictalinePreparedTurnResult::RenderProfile{toString(plan.targetCapability), plan.includesSourceLabels,
                                                          plan.supportsNativeFileReferences};
    };
    d.dispatch = [self](DictalinePreparedTurnResult result, QString text,
                        FocusSnapshot target) -> QCoro::Task<DictalineInjectionDispatch> {
        if (!self) return noDispatch();
        return self->dispatchTurnResult(std::move(result), std::move(text), std::move(target));
    };
    d.settle = [self](const DictalineDeliveryReport& report) {
        return toString(self ? self->settleTranscriptDelivery(report) : TranscriptDeliveryOutcome::noTarget);
    };
    d.releaseHeldResult = [self](const DictalinePreparedTurnResult& result) {
        if (self) self->releaseHeldTranscriptResult(result);
    };
    d.currentContextGeneration = [self]() -> quint64 { return self ? self->currentContextGeneration() : 0; };
    d.onTurnRetired = [self](const DictalineTurnID& turn, DictalineTurnDeliverySession::RetirementReason) {
        if (!self || !turn.sessionID || self->activeTranscriptTurn != turn ||
            self->activeTranscriptSessionID != turn.sessionID)
            return;
        self->finishTranscriptTurn(*turn.sessionID);
    };
    d.scheduleExpiry = [self](double seconds, std::function<void()> action) -> DictalineExpiryHandle {
        if (!self) return {};
        if (self->testExpiryScheduler) return {self->testExpiryScheduler(seconds, std::move(action))};
        TimerHandle timer = self->clock().after(Clock::fromSeconds(seconds), self.data(), std::move(action));
        return {[timer]() mutable { timer.cancel(); }};
    };
    d.now = [self] { return self ? self->clock().now() : Clock::shared().now(); };
    d.log = [](const QString&) {};
    session.setDependencies(std::move(d));
}

void RecordingStateManager::bindTargetSelectionDependencies() {
    DictalineTargetSelectionSession::Dependencies d;
    DictalineGazeDeliveryCoordinator* gaze = deps_.gazeDelivery;
    if (!gaze->showTargetFeedback)
        gaze->showTargetFeedback = [](const CGRect& frame, double seconds) {
            SelectedTargetFeedbackController::shared().show(frame, seconds);
        };
    d.startFocusModule = [gaze](const std::optional<QString>& id) { gaze->startFocusModule(id); };
    d.focusOnRelease = [gaze](const std::optional<QString>& id) { return gaze->focusOnRelease(id); };
    d.awaitFocusCompletion = [gaze](std::optional<QString> id) -> QCoro::Task<void> {
        auto wait = gaze->awaitFocusCompletion(std::move(id));
        co_await wait;
    };
    d.cancelFocusModule = [gaze](const std::optional<QString>& id) { gaze->cancelFocusModule(id); };
    // The application in front, as the release has always taken it.
    d.captureFocusSnapshot = [this] { return resolveReleaseTarget(); };
    d.log = [](const QString&) {};
    d.logArbitration = [gaze](const std::optional<QString>& id, const QVariantMap& fields) {
        gaze->appendLog(QStringLiteral("arbitration"), id, fields);
    };
    targetSelection.setDependencies(std::move(d));
}

// ---- Completion and presentation ----

bool RecordingStateManager::isCurrentTranscriptPresentation(const std::optional<DictalineTurnID>& turn,
                                                            quint64 contextGeneration) {
    if (turn && turnDeliverySession().currentTurn() != turn) return false;
    return contextGeneration == currentContextGeneration();
}

void RecordingStateManager::completeTranscriptDelivery(std::optional<QString> sessionID,
                                                       std::optional<DictalineTurnID> turn,
                                                       std::optional<TranscriptDeliveryFeedback> feedback,
                                                       TranscriptSessionLog log, std::function<void()> onFallback,
                                                       bool usesClassicFormatting, quint64 contextGeneration,
                                                       std::optional<FocusSnapshot> deliveredTo) {
    assertMainThread();
    // What the turn's pictures and its reading freed goes back to the system once turns pause.
    HeapTrim::shared().workEnded();
    // A turn that ends without a delivery (none, or no target) ends its gap here.
    if (sessionID) closeTranscriptDeliveryGap(*sessionID, false);
    cancelTranscriptDeliveryWatchdog(sessionID);
    const TranscriptDeliveryOutcome outcome = log.deliveryOutcome;
    const bool fallbackWidgetShown = log.fallbackWidgetShown;
    const bool askedByTheUser = log.deliveryTrigger == TranscriptDeliveryTrigger::acceptedInput ||
                                log.deliveryTrigger == TranscriptDeliveryTrigger::explicitRetry;
    publishTranscriptSessionLog(std::move(log));
    // A turn a later one has replaced still offers text that did not go in, now, beside the newer
    // turn's presentation; a moved account takes it along.
    const auto staleEnding = [&] {
        if (onFallback && contextGeneration == currentContextGeneration()) onFallback();
        if (!sessionID || !turn) return;
        if (activeTranscriptTurn == turn) finishTranscriptTurn(*sessionID);
    };
    if (!isCurrentTranscriptPresentation(turn, contextGeneration)) return staleEnding();
    if (!turnDeliverySession().recordOutcome(toString(outcome), turn)) return;
    if (!isCurrentTranscriptPresentation(turn, contextGeneration)) return staleEnding();
    closeTranscriptSession(sessionID);

    std::optional<double> hold;
    if (progressUIEnabled() && sessionID) {
        if (fallbackWidgetShown || outcome == TranscriptDeliveryOutcome::widgetFallback ||
            outcome == TranscriptDeliveryOutcome::noTarget)
            deps_.activity->apply(DictalineActivitySession::ResultReady{*sessionID});
        else if (askedByTheUser && deliveredTo)
            // The kept result went in from the island's card: the island says where.
            deps_.activity->apply(DictalineActivitySession::KeptResultDelivered{*sessionID, *deliveredTo});
        else
            deps_.activity->apply(DictalineActivitySession::Delivered{*sessionID});
        if (!usesClassicFormatting)
            hold = fallbackWidgetShown ? TranscriptTurnDeliveryState::transcriptPresentationHoldBeforeWidgetSeconds
                                       : TranscriptTurnDeliveryState::transcriptPresentationHoldSeconds;
    } else if (!usesClassicFormatting && feedback) {
        transcriptDeliveryFeedback.set(*feedback);
        transcriptDeliveryFeedbackPulse.set(transcriptDeliveryFeedbackPulse.get() + 1);
        hold = TranscriptTurnDeliveryState::transcriptPresentationHoldSeconds;
    }
    if (!isCurrentTranscriptPresentation(turn, contextGeneration)) return staleEnding();

    ++transcriptDelivery.transcriptPresentationRevision;
    const DictalinePresentationToken token{turn, transcriptDelivery.transcriptPresentationRevision, contextGeneration};
    transcriptDelivery.transcriptPresentationToken = token;
    if (!hold) return applyTranscriptPresentation(token, sessionID, std::move(onFallback));
    QPointer<RecordingStateManager> self(this);
    auto block = [self, token, sessionID, onFallback] {
        if (self) self->applyTranscriptPresentation(token, sessionID, onFallback);
    };
    if (testPresentationScheduler)
        testPresentationScheduler(*hold, std::move(block));
    else
        clock().after(Clock::fromSeconds(*hold), this, std::move(block));
}

void RecordingStateManager::applyTranscriptPresentation(DictalinePresentationToken token,
                                                        std::optional<QString> sessionID,
                                                        std::function<void()> onFallback) {
    assertMainThread();
    const auto report = [this, &sessionID](DictalinePresentationEffect::Kind kind) {
        if (testPresentationEffectObserver) testPresentationEffectObserver({kind, sessionID});
    };
    const std::optional<DictalinePresentationToken>& presented = transcriptDelivery.transcriptPresentationToken;
    if (!token.turn || !presented || *presented != token || token.contextGeneration != currentContextGeneration()) {
        report(DictalinePresentationEffect::Kind::suppressedStalePresentation);
        // The newer turn's presentation is left alone, but text of this one that did not go in
        // is still offered; a moved account takes it along.
        const bool replaced = token.turn && token.contextGeneration == currentContextGeneration() &&
                              (!presented || presented->turn != token.turn);
        if (!replaced || !onFallback) return;
        if (testPresentationEffectObserver)
            report(DictalinePresentationEffect::Kind::showedFallbackPanel);
        else
            onFallback();
        return;
    }
    if (testPresentationEffectObserver) {
        report(DictalinePresentationEffect::Kind::dismissedProcessingWidget);
        resetTranscriptPresentation(sessionID);
        report(DictalinePresentationEffect::Kind::clearedTerminalFrame);
    } else {
        if (!sessionID || deps_.widgets->processingWindowOwnerSessionID() == sessionID)
            deps_.widgets->hideTransientWidget();
        resetTranscriptPresentation(sessionID);
    }
    transcriptDelivery.transcriptPresentationToken.reset();
    if (!onFallback) return;
    if (testPresentationEffectObserver)
        report(DictalinePresentationEffect::Kind::showedFallbackPanel);
    else
        onFallback();
}

void RecordingStateManager::closeTranscriptSession(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (sessionID && activeTranscriptSessionID != sessionID) return;
    if (activeTranscriptSessionID) closeTranscriptDeliveryGap(*activeTranscriptSessionID, false);
    stopTranscriptDriftMonitor();
    deps_.gazeDelivery->cancel(activeTranscriptSessionID);
    cancelScenePrefetch();
    activeTranscriptSessionID.reset();
    activeTranscriptTurn.reset();
    activeTranscriptSessionStartedAt.reset();
    activeTranscriptSessionIsRetry = false;
}

void RecordingStateManager::resetTranscriptPresentation(const std::optional<QString>& sessionID) {
    assertMainThread();
    transcriptDeliveryFeedback.set(std::nullopt);
    transcriptDeliveryFeedbackPulse.set(0);
    transcriptReleaseTargetName.set(std::nullopt);
    transcriptReleaseTargetShortName.set(std::nullopt);
    // An icon has no equality, so every set would announce a change.
    if (transcriptReleaseTargetIcon.get()) transcriptReleaseTargetIcon.set(std::nullopt);
    transcriptReturnToTargetHintVisible.set(false);
    if (progressUIEnabled()) deps_.activity->apply(DictalineActivitySession::Reset{sessionID});
}

void RecordingStateManager::publishTranscriptSessionLog(TranscriptSessionLog log) {
    assertMainThread();
    lastTranscriptSessionLog.set(log);
    QList<TranscriptSessionLog> logs = transcriptSessionLogs.get();
    logs.prepend(std::move(log));
    while (logs.size() > 20) logs.removeLast();
    transcriptSessionLogs.set(std::move(logs));
}

// ---- The transcript widget ----

void RecordingStateManager::showTranscriptFallbackWidget(const DictalinePreparedTurnResult& result) {
    assertMainThread();
    TranscriptWidgetView::Content content;
    QString key;
    if (result.turn.sessionID)
        key = QStringLiteral("transcript:") + *result.turn.sessionID + QLatin1Char(':') + result.displayText;
    else if (result.historyItemID)
        key = QStringLiteral("transcript-history:") + uuidUpper(*result.historyItemID);
    else
        key = QStringLiteral("transcript:") + result.displayText;

    content.original = result.displayText;
    content.translated = result.translatedText;
    content.itemId = result.historyItemID;
    content.materials = result.serializedMaterials;
    content.fullDraftText = result.exportDraft;
    if (result.historyItemID) {
        // The item keeps the recording: the widget's retry sends it again, from a later turn of
        // the main loop.
        QPointer<RecordingStateManager> self(this);
        const QUuid item = *result.historyItemID;
        content.onRetry = [self, item] {
            Executor::main()->post([self, item] {
                if (self) self->retryTranscriptItem(item);
            });
        };
    }
    const std::optional<Screen> screen =
        result.turn.sessionID ? deps_.widgets->preferredWidgetScreen() : std::optional<Screen>();
    TranscriptWidgetView* view = showTranscriptWidgetWindow(*deps_.widgets, key, std::move(content), screen,
                                                            result.turn.sessionID ? 3 : WidgetPanel::normalLevel);
    QList<DLMaterial> images;
    for (const DLMaterial& m : result.materials)
        if (isImageMaterial(m)) images.append(m);
    if (!view || images.isEmpty()) return;
    // The pictures are read and decoded off the GUI thread; the card shows the rest meanwhile and
    // takes them when it is still open.
    QPointer<TranscriptWidgetView> target(view);
    GlobalQueues::userInitiated().async([target, images = std::move(images)] {
        QList<TranscriptImageAttachment> attachments = readMaterialImages(images);
        postGuarded(
            Executor::main(),
            [target, attachments = std::move(attachments)]() mutable {
                if (!target || attachments.isEmpty()) return;
                QList<QImage> pictures;
                for (const TranscriptImageAttachment& a : std::as_const(attachments)) pictures.append(a.image);
                target->setMaterialImages(std::move(pictures), std::move(attachments));
            },
            [] {});
    });
}

} // namespace ostrel
