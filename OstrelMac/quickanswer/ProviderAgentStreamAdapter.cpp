#include "quickanswer/ProviderAgentStreamAdapter.h"

#include "providers/QuickAnswerContextComposer.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/ProviderTurnClaims.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Task.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

namespace {

std::optional<QString> cutText(const std::optional<QString>& text) {
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return graphemePrefix(trimmed, 4000);
}

void appendField(QStringList& lines, const char* label, const std::optional<QString>& value) {
    if (value && !value->isEmpty())
        lines.append(QStringLiteral("  ") + QString::fromUtf8(label) + QStringLiteral(": ") +
                     withoutLineBreaks(*value));
}

// Everything the producer task needs, copied out of the adapter.
struct Run {
    ProviderAgentStreamAdapter adapter;
    QuickAnswerProviderTurnRequest request;
    QuickAnswerProviderID provider;
    AsyncChannel<AgentEvent> out;
};

QCoro::Task<void> runTurn(std::shared_ptr<Run> run, CancellationToken token) {
    const ProviderAgentStreamAdapter& adapter = run->adapter;
    const AsyncChannel<AgentEvent>& out = run->out;
    const auto cancelled = [] { return std::make_exception_ptr(CancellationError()); };
    if (token.isCancelled() || adapter.cancellation->isRequested()) {
        out.finish(cancelled());
        co_return;
    }
    out.send(AgentEvent::providerProgress(QuickAnswerProgressEvent::phase(QuickAnswerProgressPhase::connecting)));

    const std::uint64_t claim = ProviderTurnClaims::claim(adapter.bridge.get(), adapter.conversationID);
    const QuickAnswerTurnStream events = adapter.bridge->startTurn(run->request);
    QString answer;
    std::exception_ptr failure;
    try {
        while (true) {
            auto next = events.next(token);
            const std::optional<QuickAnswerTurnEvent> event = co_await std::move(next);
            if (token.isCancelled()) throw CancellationError();
            if (!event) break;
            if (adapter.cancellation->isRequested()) continue;
            using Kind = QuickAnswerTurnEvent::Kind;
            switch (event->kind) {
            case Kind::threadStarted:
                QuickAnswerConversationBindingStore::record(event->text, {adapter.conversationID},
                                                            run->request.approvalMode, run->provider, std::nullopt,
                                                            std::nullopt, std::nullopt, UserDefaults::standard());
                if (adapter.onThreadAvailable) adapter.onThreadAvailable(event->text);
                out.send(AgentEvent::sessionStarted(event->text));
                out.send(AgentEvent::providerProgress(
                    QuickAnswerProgressEvent::phase(QuickAnswerProgressPhase::processing)));
                break;
            case Kind::delta:
                answer += event->text;
                out.send(AgentEvent::delta(event->text));
                break;
            case Kind::progress:
                out.send(AgentEvent::providerProgress(event->progressEvent));
                break;
            case Kind::rerouted: {
                QuickAnswerModelSelection rerouted = adapter.selection;
                rerouted.providerID = run->provider;
                rerouted.modelID = event->text;
                rerouted.modelDisplayName = event->text;
                adapter.attribution->store({rerouted, adapter.selection.modelID});
                break;
            }
            case Kind::approvalRequested:
                if (!event->request) break;
                if (adapter.onApprovalRequested) adapter.onApprovalRequested(*event->request);
                out.send(AgentEvent::providerApproval(*event->request));
                break;
            case Kind::completed:
                if (answer.isEmpty() && !event->text.isEmpty()) {
                    answer = event->text;
                    out.send(AgentEvent::delta(event->text));
                }
                break;
            case Kind::turnAccepted:
            case Kind::submissionStarted:
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    const bool requested = adapter.cancellation->isRequested();
    // Left while the provider still works (the reader stopped): the agent must stop too. The
    // owner's cancel has asked the bridge already.
    if (!events.isFinished() && !requested)
        ProviderTurnClaims::cancelUnlessSuperseded(*adapter.bridge, adapter.conversationID, claim);
    ProviderTurnClaims::release(adapter.bridge.get(), adapter.conversationID, claim);

    if (requested || (failure && token.isCancelled())) {
        out.finish(cancelled());
    } else if (failure) {
        out.finish(failure);
    } else {
        out.send(AgentEvent::done(AgentResult{answer, std::nullopt, std::nullopt, std::nullopt}));
        out.finish();
    }
}

} // namespace

ProviderAgentStreamAdapter::ProviderAgentStreamAdapter(QString conversationID, QuickAnswerModelSelection selection,
                                                       std::shared_ptr<AttributionBox> attribution,
                                                       std::shared_ptr<QuickAnswerProviderBridging> bridge)
    : conversationID(std::move(conversationID)), selection(std::move(selection)),
      attribution(attribution ? std::move(attribution) : std::make_shared<AttributionBox>()), bridge(std::move(bridge)),
      cancellation(std::make_shared<Cancellation>()) {}

ProviderAgentStreamAdapter::Evidence ProviderAgentStreamAdapter::materialSummary(const AgentTurn& turn) {
    Evidence out;
    qsizetype k = 0;
    for (const ZoteroMaterialPackage& material : turn.materials) {
        ++k;
        out.lines.append(QStringLiteral("- Material ") + QString::number(k) + QStringLiteral(" \u2014 ") +
                         withoutLineBreaks(material.item.title));
        appendField(out.lines, "authors", material.item.creators);
        appendField(out.lines, "year", material.item.year);
        appendField(out.lines, "section", material.hit.sectionPath);
        out.lines.append(QStringLiteral("  page index: ") + QString::number(material.target.pageIndex));
        if (const std::optional<QString> text = cutText(material.hit.textPreview))
            out.lines.append(evidenceEntry(QStringLiteral("  "), QStringLiteral("text"), *text));
        if (const std::optional<QString> text = cutText(material.selectedText))
            out.lines.append(evidenceEntry(QStringLiteral("  "), QStringLiteral("selected text"), *text));
        if (material.crop)
            if (const std::optional<QByteArray> png = decodeBase64Strict(material.crop->pngBase64))
                out.images.append(*png);
    }
    return out;
}

QuickAnswerProviderTurnRequest ProviderAgentStreamAdapter::request(const AgentTurn& turn) const {
    const QuickAnswerProviderID provider = bridge->providerID();
    const Evidence evidence = materialSummary(turn);
    const QuickAnswerComposedMessage message =
        providerImagesFromMaterials(turn.question, evidence.lines, evidence.images);
    QuickAnswerProviderTurnRequest request;
    request.conversationID = conversationID;
    request.question = message.text;
    request.images = message.images;
    request.modelID = selection.modelID;
    request.effort = selection.effort;
    request.approvalMode = QuickAnswerApprovalCatalog::resolvedMode(
        approvalMode.value_or(QuickAnswerApprovalCatalog::defaultModeFor(provider)), provider);
    request.resumeSessionID = resumeThreadID;
    request.developerInstructions = developerInstructions(provider);
    request.recoveryHistory = recoveryHistory.isEmpty() ? turn.recentHistory : recoveryHistory;
    return request;
}

AgentEventStream ProviderAgentStreamAdapter::stream(const AgentTurn& turn) const {
    auto run = std::make_shared<Run>(Run{*this, request(turn), bridge->providerID(), AsyncChannel<AgentEvent>()});
    attribution->store({selection, std::nullopt});
    const std::shared_ptr<Executor> where = executor ? executor : GlobalQueues::userInitiated().executor();
    const TaskHandle<void> task = spawn(where, [run](CancellationToken token) -> QCoro::Task<void> {
        auto body = runTurn(run, token);
        co_await std::move(body);
    });
    return AgentEventStream(run->out, [task] { task.cancel(); });
}

void ProviderAgentStreamAdapter::cancel() const {
    cancellation->request();
    bridge->cancelTurn(conversationID);
}

} // namespace ostrel
