// Where every dictation turn ends: the result of its request (or a failure mapped into one)
// decides whether it still belongs to the turn, then shows the failure, publishes a practice
// turn's outcome, or records the transcript and hands it to delivery.

#include "recording/RecordingStateManager.h"

#include "recording/SuccessTranscript.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "backend/BackendResult.h"
#include "foundation/Loc.h"
#include "foundation/TelemetryClient.h"
#include "history/HistoryStore.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "transport/BackendError.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

#include <algorithm>

namespace ostrel {

namespace {

const QString firstRecordingKey = QStringLiteral("has.completed.first.recording");

bool offersRetry(UserFacingError::Kind kind) {
    using K = UserFacingError::Kind;
    return kind == K::unexpected || kind == K::networkUnreachable || kind == K::requestTimeout ||
           kind == K::serverUnavailable;
}

} // namespace

bool RecordingStateManager::handleTranscriptResult(const TranscriptRequestContext& context,
                                                   const BackendResult& result) {
    assertMainThread();
    if (!activeTranscriptSessionID || *activeTranscriptSessionID != context.sessionID) return false;
    const DictalineTurnDeliverySession::CompletionClaim claim =
        turnDeliverySession().claimCompletion(context.sessionID, context.turnGeneration);
    if (claim.kind != DictalineTurnDeliverySession::CompletionClaim::Kind::claimed || !claim.turn) return false;
    const DictalineTurnID turn = *claim.turn;

    const bool current =
        !context.resultAttribution || context.resultAttribution->contextGeneration == currentContextGeneration();
    const quint64 generation =
        context.resultAttribution ? context.resultAttribution->contextGeneration : currentContextGeneration();

    // A failure ends its turn once the recording is kept, a success once its delivery is over;
    // until then the turn is still the user's to cancel, with no moment between its processing
    // and that end.
    std::optional<quint64> keep;
    if (current) {
        if (processingCancelled) {
            processingCancelled = false;
            finishTranscriptTurn(context.sessionID);
            return false;
        }
        if (result.mappedError && !activePracticeTranscriptSession) keep = keepFailedRecording();
        if (!result.mappedError && !activePracticeTranscriptSession) openTranscriptDeliveryGap(context.sessionID);
        isProcessing.set(false);
        materialSession.inFlightDictalineRequestContext.reset();
        stopTranscriptDriftMonitor();
        if (!deps_.defaults->boolForKey(firstRecordingKey)) {
            deps_.defaults->setBool(firstRecordingKey, true);
            if (deps_.telemetry)
                deps_.telemetry->captureMessage(QStringLiteral("onboarding_first_recording"), [](TelemetryScope& s) {
                    s.setTag(QStringLiteral("onboarding_step"), QStringLiteral("first_recording"));
                    s.setLevel(TelemetryLevel::info);
                });
        }
    }

    const QDateTime now = clock().now();
    const std::optional<double> duration =
        context.startedAt ? std::optional<double>(double(context.startedAt->msecsTo(now)) / 1000.0) : std::nullopt;
    const bool materialAware = materialAwareDictaline(context);
    bool practice = false;
    WidgetWindowManager* widgets = deps_.widgets;

    if (current) {
        recordingStartTime.reset();
        recordingMode.set(std::nullopt);
        practice = activePracticeTranscriptSession;
        if (!materialAware && widgets->processingWindowOwnerSessionID() == context.sessionID)
            widgets->hideTransientWidget();
        reportEmptyTranscriptDiagnostics(result);
        lastAudioWAV.reset();
    }

    const auto dismissTurnSurfaces = [this, widgets] {
        QPointer<NotchIslandController> island(deps_.island);
        WidgetWindowManager::runOnMainActor([island] {
            if (island) island->dismiss(false);
        });
        if (widgets->transientWidgetKind() == WidgetWindowManager::TransientWidgetKind::wave)
            widgets->closeTransientWindow();
    };

    if (result.mappedError) {
        const MappedUserFacingError& mapped = *result.mappedError;
        if (!current) {
            finishTranscriptTurn(context.sessionID);
            return true;
        }
        if (practice) {
            activePracticeTranscriptSession = false;
            practiceTranscriptResult.set(std::nullopt);
            const bool noSpeech = mapped.error.kind() == UserFacingError::Kind::noSpeech;
            std::optional<QString> message;
            if (!noSpeech)
                message = mapped.error.messageText(mapped.supportID, Loc::shared())
                              .value_or(Loc::shared().t(mapped.error.titleKey()));
            practiceTranscriptErrorMessage.set(message);
            practiceTranscriptStatus.set(noSpeech ? PracticeTranscriptStatus::noSpeech
                                                  : PracticeTranscriptStatus::failed);
            reportUserFacingError(mapped, ErrorSurface::onboardingPractice);
            focusSnapshot.reset();
            dismissTurnSurfaces();
            finishTranscriptTurn(context.sessionID);
            return true;
        }
        focusSnapshot.reset();
        dismissTurnSurfaces();
        const ErrorSurface surface = result.errorSurface.value_or(ErrorSurface::dictaline);
        // The hint waits for the recording's write and the index's: it tells "saved" only of one
        // that was kept. Until then the store is not held, so it still ends with its account.
        QPointer<RecordingStateManager> self(this);
        TranscriptRequestContext waiting = context;
        std::weak_ptr<NamespaceHistory> history;
        if (waiting.resultAttribution) history = std::exchange(waiting.resultAttribution->historyStore, nullptr);
        preserveFailedRecording(
            context, mapped, duration,
            [self, waiting, history, mapped, surface, keep](std::optional<QUuid> kept, bool saved) {
                if (!self || !self->endKeepingFailedRecording(*keep)) return;
                TranscriptRequestContext retryContext = waiting.withHistoryItemID(kept ? kept : waiting.historyItemID);
                if (retryContext.resultAttribution) retryContext.resultAttribution->historyStore = history.lock();
                std::optional<QString> additional;
                if (kept && saved) additional = Loc::shared().t(QStringLiteral("error.recordingPreserved"));
                std::optional<ErrorButton> primary;
                if (offersRetry(mapped.error.kind())) {
                    primary = self->errorButton(ErrorActionKind::retry(), [self, retryContext] {
                        if (self) self->retryFailedTranscript(retryContext);
                    });
                } else {
                    primary = self->errorButton(mapped.error.primaryActionKind(), nullptr);
                }
                self->deps_.widgets->showErrorHint(
                    ErrorPresentation{mapped, surface, primary, std::nullopt, additional}, [self, keep] {
                        if (self) self->endFailureHintWait(*keep);
                    });
                self->reportUserFacingError(mapped, surface);
            },
            [self, keep] {
                if (!self) return false;
                if (self->runTakenEscapes) self->runTakenEscapes();
                return self->keptFailedRecordings.contains(*keep);
            });
        finishTranscriptTurn(context.sessionID);
        return true;
    }

    // A success without a transcript is an empty one: no stand-in text is delivered or stored.
    const QString transcript = successTranscript(result);
    if (practice) {
        activePracticeTranscriptSession = false;
        practiceTranscriptResult.set(PracticeTranscriptResult{transcript, result.deliveryText.value_or(transcript),
                                                              duration, context.materials});
        practiceTranscriptErrorMessage.set(std::nullopt);
        practiceTranscriptStatus.set(PracticeTranscriptStatus::success);
        focusSnapshot.reset();
        if (widgets->processingWindowOwnerSessionID() == context.sessionID) widgets->hideTransientWidget();
        dismissTurnSurfaces();
        if (activeTranscriptSessionID == context.sessionID) {
            closeTranscriptSession(context.sessionID);
            resetTranscriptPresentation(context.sessionID);
            transcriptDelivery.transcriptPresentationToken.reset();
        }
        return true;
    }

    const std::shared_ptr<HistoryStore> store = transcriptHistoryStore(context);
    if (!store) {
        closeTranscriptDeliveryGap(context.sessionID);
        finishTranscriptTurn(context.sessionID);
        return false;
    }
    if (!current) {
        recordTranscriptSuccess(context, result, transcript, *store, materialAware);
        finishTranscriptTurn(context.sessionID);
        return true;
    }
    focusSnapshot.reset();
    const QList<HistoryItem> itemsBefore = store->items.get();
    const bool makesItem = !context.historyItemID ||
                           std::none_of(itemsBefore.cbegin(), itemsBefore.cend(),
                                        [&](const HistoryItem& item) { return item.id == *context.historyItemID; });
    // A turn with images goes out once their copies are written, with what the writes left, and
    // no turn's text before the turns before it are in the index on disk. The text keeps its own
    // turn while it waits: a later turn begun meanwhile does not take its place.
    QPointer<RecordingStateManager> self(this);
    const auto waiting = std::make_shared<WaitingTurnText>();
    waiting->earlier = lastTurnIndexed;
    waitingTurnTexts.push_back(waiting);
    const RecordedTranscript made = recordTranscriptSuccess(
        context, result, transcript, *store, materialAware,
        [self, waiting, transcript, translated = result.translatedText, focus = context.focusSnapshot,
         active = context.activeMaterialIDs, session = context.sessionID, turn, generation,
         materialAware](const RecordedTranscript& recorded) {
            if (!self) return;
            waiting->deliver = [self, recorded, transcript, translated, focus, active, session, turn, generation,
                                materialAware] {
                if (!self || self->cancelledTranscriptDeliveries.remove(session)) return;
                const QList<QUrl> images = materialAware ? recorded.imageURLs : QList<QUrl>{};
                const QString composed = materialAware ? recorded.composedText : transcript;
                const QList<DLMaterial> materials = materialAware ? recorded.materials : QList<DLMaterial>{};
                const QList<QString> activeIDs = materialAware ? active : QList<QString>{};
                if (self->turnDeliverySession().currentTurn() != turn) {
                    self->deliverEarlierTurnResult(
                        self->prepareTranscriptResult(transcript, translated, recorded.itemID, images, composed, focus,
                                                      materials, activeIDs, turn, generation, !materialAware),
                        focus);
                    return;
                }
                self->planTranscriptDelivery(transcript, translated, recorded.itemID, images, composed, focus,
                                             materials, activeIDs, session, turn, generation, !materialAware);
            };
            self->deliverWaitingTurnTexts();
        });
    // A cancel before the delivery takes back the item the turn made; a retried item stays.
    if (const auto gap = transcriptDeliveryGaps.find(context.sessionID); gap != transcriptDeliveryGaps.end()) {
        if (makesItem) gap->madeItem = made.itemID;
        gap->store = store;
    }
    return true;
}

bool RecordingStateManager::reportMissingTranscriptAudio(const TranscriptRequestContext& context) {
    const MappedUserFacingError mapped =
        MappedUserFacingError::fromError(std::make_exception_ptr(BackendError::audioEncodingFailed()))
            .value_or(MappedUserFacingError::unexpectedLocal());
    return handleTranscriptResult(context, BackendResult::failure(mapped, ErrorSurface::dictaline));
}

bool RecordingStateManager::reportNoSpeechResult(const TranscriptRequestContext& context) {
    return handleTranscriptResult(
        context, BackendResult::failure(MappedUserFacingError(UserFacingError(UserFacingError::Kind::noSpeech)),
                                        ErrorSurface::dictaline));
}

} // namespace ostrel
