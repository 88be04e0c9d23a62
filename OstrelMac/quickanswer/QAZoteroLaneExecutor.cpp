#include "quickanswer/QAZoteroLaneExecutor.h"

#include "foundation/AppLogger.h"
#include "quickanswer/AgentBridge.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/ZoteroLaneClient.h"
#include "quickanswer/ZoteroLaneError.h"
#include "runtime/MainActor.h"
#include "runtime/json/EnumText.h"

#include <algorithm>

namespace ostrel {

namespace {

using Outcome = QAZoteroLaneExecutionOutcome;
const QString kAction = QStringLiteral("action");
const QString kStage = QStringLiteral("stage");

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString laneKindName(ZoteroLaneError::Kind kind) {
    using K = ZoteroLaneError::Kind;
    switch (kind) {
    case K::invalidURL:
        return QStringLiteral("invalidURL");
    case K::timeout:
        return QStringLiteral("timeout");
    case K::transport:
        return QStringLiteral("transport");
    case K::invalidHTTPResponse:
        return QStringLiteral("invalidHTTPResponse");
    case K::httpStatus:
        return QStringLiteral("httpStatus");
    case K::invalidContract:
        return QStringLiteral("invalidContract");
    case K::plugin:
        return QStringLiteral("plugin");
    case K::contractVersionMismatch:
        return QStringLiteral("contractVersionMismatch");
    case K::missingFrozenIdentity:
        return QStringLiteral("missingFrozenIdentity");
    case K::noFreshTarget:
        return QStringLiteral("noFreshTarget");
    case K::emptyMaterialAssertion:
        return QStringLiteral("emptyMaterialAssertion");
    }
    return QStringLiteral("unknown");
}

void log(AppLogger::Level level, AppLogger::Event event, AppLogger::Fields fields) {
    AppLogger::shared().log(level, event, fields);
}

// What one run holds while it reads the runner's events.
struct RunState {
    std::optional<TranscriptionData> transcription;
    bool agentTerminalSeen = false;
    bool answerTextEmitted = false;
    std::optional<ZoteroMaterialBundle> pendingBundle;
    std::unique_ptr<QAZoteroLanePresentation> presentation;
    std::optional<AgentResult> agentResult;
};

} // namespace

QString zoteroLaneErrorCaseName(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const ZoteroLaneError& e) {
        return laneKindName(e.kind());
    } catch (const ZoteroLaneRoutingError&) {
        return QStringLiteral("missingAgentTerminal");
    } catch (const AgentBridgeError& e) {
        return e.caseName();
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString zoteroLaneStageName(const std::exception_ptr& error, const QString& otherwise) {
    const std::optional<ZoteroLaneError> lane = zoteroLaneError(error);
    if (!lane) return otherwise;
    if (const std::optional<ZoteroLaneStage> stage = lane->stage()) return toString(*stage);
    switch (lane->kind()) {
    case ZoteroLaneError::Kind::contractVersionMismatch:
        return QStringLiteral("context");
    case ZoteroLaneError::Kind::missingFrozenIdentity:
    case ZoteroLaneError::Kind::noFreshTarget:
        return QStringLiteral("targetSelection");
    case ZoteroLaneError::Kind::emptyMaterialAssertion:
        return QStringLiteral("materialization");
    default:
        return otherwise;
    }
}

QCoro::Task<QAZoteroLaneExecutionOutcome> QAZoteroLaneExecutor::run(Transcribe transcribe, IsCancelled isCancelled,
                                                                    std::function<void()> beforePresentation,
                                                                    CancellationToken token) const {
    assertMainThread();
    const QAZoteroLaneExecutionContext ctx = context;
    const qint64 windowMs = ctx.window ? ctx.window->turnEndEpochMs - ctx.window->turnBeginEpochMs : 0;
    log(AppLogger::Level::info, AppLogger::Event::zoteroLaneRoute,
        {{kAction, QStringLiteral("execution_started")}, {QStringLiteral("window_ms"), std::max<qint64>(windowMs, 0)}});

    // The question's text, for the presentation made later.
    auto heard = std::make_shared<std::optional<TranscriptionData>>();
    ZoteroLaneClient* lane = client ? client : &ZoteroLaneClient::shared();
    ZoteroLaneTurnRunner runner;
    runner.transcribe = [transcribe, heard](QByteArray wav, CancellationToken) -> QCoro::Task<TranscriptionData> {
        auto ask = transcribe(std::move(wav));
        TranscriptionData data = co_await std::move(ask);
        *heard = data;
        co_return data;
    };
    runner.resolve = [lane](ZoteroLaneIdentity identity, ZoteroLaneTarget target, CancellationToken t) {
        return lane->resolve(std::move(identity), std::move(target), std::move(t));
    };
    runner.crop = [lane](ZoteroLaneIdentity identity, ZoteroCropRequest request, CancellationToken t) {
        return lane->crop(std::move(identity), std::move(request), std::move(t));
    };
    runner.fetchContext = [lane](qint64 begin, qint64 end, CancellationToken t) {
        return lane->fetchContext(begin, end, std::move(t));
    };
    runner.fetchLabels = [lane](ZoteroLaneIdentity identity, CancellationToken t) {
        return lane->fetchLabels(std::move(identity), std::move(t));
    };
    runner.page = [lane](DocumentCandidate candidate, qint64 pageIndex, CancellationToken t) {
        return lane->page(candidate.identity, pageIndex, std::move(t));
    };
    runner.structure = [lane](DocumentCandidate candidate, CancellationToken t) {
        return lane->structure(candidate.identity, std::move(t));
    };
    const QString sessionID = ctx.sessionID;
    runner.claimPrimaryDocumentIdentity =
        [sessionID](std::optional<ZoteroLaneIdentity> snapshot,
                    std::optional<ZoteroLaneIdentity> candidate) -> QCoro::Task<std::optional<ZoteroLaneIdentity>> {
        assertMainThread();
        const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().activeSession(sessionID);
        if (!session) co_return std::nullopt;
        co_return session->resolvePrimaryDocumentIdentity(snapshot, candidate);
    };
    if (ctx.answerer)
        runner.streamAgent = ctx.answerer->stream;
    else if (defaultAgent)
        runner.streamAgent = defaultAgent;
    else
        runner.streamAgent = [](AgentTurn turn) { return AgentBridge::shared()->stream(std::move(turn)); };

    ZoteroLaneTurnInput input{ctx.generation, ctx.wavData, ctx.snapshot, ctx.window, ctx.recentHistory};
    const ZoteroLaneTurnRun events = runner.run(std::move(input));
    // A cancelled turn stops the runner, whose stream then ends with the cancellation.
    const CancellationToken::Registration stopOnCancel = token.onCancel([events] { events.cancel(); });

    RunState state;
    const auto ensurePresentation = [&](bool callBefore) {
        if (state.presentation || !state.pendingBundle || !ctx.historyStore) return;
        // An empty bundle has nothing to show.
        if (state.pendingBundle->materials.isEmpty()) return;
        if (callBefore && ctx.shouldPresent && beforePresentation) beforePresentation();
        state.presentation = std::make_unique<QAZoteroLanePresentation>(
            ctx.historyStore, ctx.shouldPresent, ctx.sessionID, ctx.conversationGroupID, ctx.turnID,
            heard->has_value() ? (*heard)->text : QString(), state.pendingBundle->materials, ctx.qaContext,
            ctx.audioWAVForHistory, ctx.duration,
            ctx.answerer && ctx.answerer->resolvedAttribution ? ctx.answerer->resolvedAttribution() : std::nullopt,
            ctx.answerer ? ctx.answerer->cancel : std::function<void()>(), ctx.surfaces);
    };
    const auto handle = [&](const ZoteroLaneTurnEvent& event) {
        if ((isCancelled && isCancelled()) || token.isCancelled()) throw CancellationError();
        switch (event.kind) {
        case ZoteroLaneTurnEvent::Kind::transcribed:
            return;
        case ZoteroLaneTurnEvent::Kind::bundleReady:
            state.pendingBundle = event.bundle;
            return;
        case ZoteroLaneTurnEvent::Kind::packageReady: {
            ZoteroMaterialBundle single;
            single.materials = {event.package};
            single.documentCandidates = {
                DocumentCandidate{event.package.identity, event.package.item, event.package.attachment}};
            state.pendingBundle = single;
            return;
        }
        case ZoteroLaneTurnEvent::Kind::agent:
            break;
        }
        const AgentEvent& agent = event.agentEvent;
        switch (agent.kind) {
        case AgentEvent::Kind::sessionStarted:
            return;
        case AgentEvent::Kind::done:
            state.agentResult = agent.result;
            return;
        case AgentEvent::Kind::delta:
            ensurePresentation(true);
            if (state.presentation) state.presentation->streamViewModel->appendChunk(agent.text);
            return;
        case AgentEvent::Kind::providerProgress:
            if (ctx.answerer) ensurePresentation(true);
            if (state.presentation) state.presentation->applyProgressEvent(agent.progress);
            return;
        case AgentEvent::Kind::providerApproval:
            if (ctx.answerer) ensurePresentation(true);
            if (state.presentation && agent.approval)
                state.presentation->streamViewModel->enqueueApproval(*agent.approval);
            return;
        }
    };

    // The route: read and handle every event; how the stream ends decides the outcome.
    enum class Route { completed, cancelled, failedAfterFirstDelta, fallback, failedBeforeTranscription };
    Route route = Route::completed;
    std::exception_ptr failure;
    const auto judge = [&](std::exception_ptr error) {
        failure = error;
        if (isCancellation(error) || token.isCancelled())
            route = Route::cancelled;
        else if (state.answerTextEmitted)
            route = Route::failedAfterFirstDelta;
        else if (state.transcription)
            route = Route::fallback;
        else
            route = Route::failedBeforeTranscription;
    };
    for (;;) {
        std::optional<ZoteroLaneTurnEvent> next;
        std::exception_ptr readError;
        try {
            auto read = events.next();
            next = co_await std::move(read);
        } catch (...) {
            readError = std::current_exception();
        }
        if (readError) {
            judge(readError);
            break;
        }
        if (!next) {
            if (token.isCancelled())
                judge(std::make_exception_ptr(CancellationError()));
            else if (state.agentTerminalSeen)
                route = Route::completed;
            else
                judge(std::make_exception_ptr(ZoteroLaneRoutingError()));
            break;
        }
        if (next->kind == ZoteroLaneTurnEvent::Kind::transcribed) state.transcription = next->transcription;
        if (next->kind == ZoteroLaneTurnEvent::Kind::agent) {
            if (next->agentEvent.kind == AgentEvent::Kind::done) state.agentTerminalSeen = true;
            if (next->agentEvent.kind == AgentEvent::Kind::delta && !next->agentEvent.text.isEmpty())
                state.answerTextEmitted = true;
        }
        std::exception_ptr handlerError;
        try {
            handle(*next);
        } catch (...) {
            handlerError = std::current_exception();
        }
        if (handlerError) {
            judge(handlerError);
            break;
        }
    }
    events.cancel();

    // A turn that ends with nothing to show is judged like a stream without the agent's end.
    const QString finalText = state.agentResult ? state.agentResult->text : QString();
    if (route == Route::completed && !state.answerTextEmitted && finalText.isEmpty())
        judge(std::make_exception_ptr(ZoteroLaneRoutingError()));
    // An answerer that owns its failure shows it on the turn; with nothing to show it on, the
    // failure takes the ordinary error path rather than vanish.
    const bool owned =
        route == Route::fallback && ctx.answerer && ctx.answerer->ownsFailure && ctx.answerer->ownsFailure(failure);
    const bool canPresent = ctx.historyStore && state.pendingBundle && !state.pendingBundle->materials.isEmpty();

    Outcome outcome;
    if (owned && canPresent) {
        ensurePresentation(false);
        if (state.presentation) state.presentation->recordFailure(failure);
        log(AppLogger::Level::error, AppLogger::Event::zoteroLaneAgent,
            {{kAction, QStringLiteral("answerer_failed_before_first_delta")},
             {kStage, zoteroLaneStageName(failure, QStringLiteral("agent"))},
             {QStringLiteral("presented"), true}});
        outcome.kind = Outcome::Kind::answererFailed;
        co_return outcome;
    }
    if (owned) {
        log(AppLogger::Level::error, AppLogger::Event::zoteroLaneAgent,
            {{kAction, QStringLiteral("answerer_failed_before_first_delta")},
             {kStage, zoteroLaneStageName(failure, QStringLiteral("agent"))},
             {QStringLiteral("presented"), false}});
        outcome.kind = Outcome::Kind::failedBeforeTranscription;
        outcome.error = failure;
        co_return outcome;
    }

    switch (route) {
    case Route::fallback: {
        // The ordinary road answers the question next: what this lane began showing goes.
        if (state.presentation) state.presentation->retract();
        const QString stage = zoteroLaneStageName(failure, QStringLiteral("agent"));
        log(AppLogger::Level::warn, AppLogger::Event::zoteroLaneRoute,
            {{kAction, QStringLiteral("fallback_before_first_delta")}, {kStage, stage}});
        outcome.kind = Outcome::Kind::fallback;
        outcome.transcription = *state.transcription;
        outcome.stage = stage;
        outcome.error = failure;
        break;
    }
    case Route::failedBeforeTranscription:
        if (state.presentation) state.presentation->retract();
        log(AppLogger::Level::warn, AppLogger::Event::zoteroLaneRoute,
            {{kAction, QStringLiteral("failed_before_transcription")},
             {kStage, zoteroLaneStageName(failure, QStringLiteral("unknown"))}});
        outcome.kind = Outcome::Kind::failedBeforeTranscription;
        outcome.error = failure;
        break;
    case Route::failedAfterFirstDelta:
        if (state.presentation) state.presentation->recordFailure(failure);
        log(AppLogger::Level::error, AppLogger::Event::zoteroLaneAgent,
            {{kAction, QStringLiteral("failed_after_first_delta")},
             {kStage, zoteroLaneStageName(failure, QStringLiteral("agent"))},
             {QStringLiteral("code"), zoteroLaneErrorCaseName(failure).left(120)}});
        outcome.kind = Outcome::Kind::failedAfterFirstDelta;
        break;
    case Route::completed:
        // A done that brings its text with no delta before it is still an answer to show.
        ensurePresentation(true);
        if (state.presentation && ctx.answerer && ctx.answerer->resolvedAttribution)
            if (const std::optional<QuickAnswerAnswerAttribution> resolved = ctx.answerer->resolvedAttribution())
                state.presentation->attribution = resolved;
        if (state.presentation) state.presentation->complete(finalText);
        log(AppLogger::Level::info, AppLogger::Event::zoteroLaneAgent,
            {{kAction, QStringLiteral("completed")},
             {QStringLiteral("material_count"),
              qint64(state.pendingBundle ? state.pendingBundle->materials.size() : 0)}});
        outcome.kind = Outcome::Kind::completed;
        break;
    case Route::cancelled:
        if (state.presentation) state.presentation->markCancelled();
        log(AppLogger::Level::info, AppLogger::Event::zoteroLaneAgent, {{kAction, QStringLiteral("cancelled")}});
        outcome.kind = Outcome::Kind::cancelled;
        break;
    }
    co_return outcome;
}

} // namespace ostrel
