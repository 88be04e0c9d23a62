#include "quickanswer/ZoteroLaneTurnRunner.h"

#include "foundation/AppLogger.h"
#include "quickanswer/ZoteroLaneError.h"
#include "quickanswer/ZoteroReferentPlanner.h"
#include "runtime/json/EnumText.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <set>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

void logMaterialization(AppLogger::Level level, const QString& action, AppLogger::Fields fields) {
    fields.insert(u"action"_s, action);
    AppLogger::shared().log(level, AppLogger::Event::zoteroLaneMaterialization, fields);
}

qint64 requiredInteger(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    const double d = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        throw DecodingError(QString::fromLatin1(key), u"expected an integer"_s);
    return qint64(d);
}

ZoteroLaneTurnEvent event(ZoteroLaneTurnEvent::Kind kind) {
    ZoteroLaneTurnEvent e;
    e.kind = kind;
    return e;
}

// A child task's token, cancelled with its parent's.
struct ChildToken {
    CancellationToken token;
    CancellationToken::Registration link;
    explicit ChildToken(const CancellationToken& parent) {
        CancellationToken child = token;
        link = parent.onCancel([child] { child.cancel(); });
    }
};

} // namespace

QJsonObject ZoteroLaneTurnWindow::toJson() const {
    return {{u"turnBeginEpochMs"_s, double(turnBeginEpochMs)}, {u"turnEndEpochMs"_s, double(turnEndEpochMs)}};
}

ZoteroLaneTurnWindow ZoteroLaneTurnWindow::fromJson(const QJsonObject& object) {
    return {requiredInteger(object, "turnBeginEpochMs"), requiredInteger(object, "turnEndEpochMs")};
}

ZoteroLaneTurnRun::ZoteroLaneTurnRun(AsyncChannel<ZoteroLaneTurnEvent> channel, TaskHandle<void> task)
    : channel_(channel), stopper_(std::make_shared<Stopper>()) {
    stopper_->channel = std::move(channel);
    stopper_->task = std::move(task);
}

void ZoteroLaneTurnRun::cancel() const { stopper_->stop(); }

void ZoteroLaneTurnRun::Stopper::stop() const {
    if (channel.isFinished()) return;
    if (task) task->cancel();
}

ZoteroLaneTurnRun ZoteroLaneTurnRunner::run(ZoteroLaneTurnInput input) const {
    AsyncChannel<ZoteroLaneTurnEvent> out;
    TaskHandle<void> task =
        spawn([runner = *this, input = std::move(input), out](CancellationToken token) -> QCoro::Task<void> {
            co_await runner.runTurn(input, out, token);
        });
    return ZoteroLaneTurnRun(out, task);
}

QCoro::Task<void> ZoteroLaneTurnRunner::runTurn(ZoteroLaneTurnInput input, AsyncChannel<ZoteroLaneTurnEvent> out,
                                                CancellationToken token) const {
    std::exception_ptr failure;
    try {
        if (input.window) {
            if (!fetchContext || !fetchLabels || !page || !structure)
                throw ZoteroLaneError::invalidContract(ZoteroLaneStage::context,
                                                       u"P1 turn window dependencies are incomplete"_s);
            co_await plannedPath(input, out, token);
        } else {
            co_await singleMaterialPath(input, out, token);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        out.finish(failure);
    else
        out.finish();
}

QCoro::Task<void> ZoteroLaneTurnRunner::plannedPath(ZoteroLaneTurnInput input, AsyncChannel<ZoteroLaneTurnEvent> out,
                                                    CancellationToken token) const {
    const ZoteroLaneTurnWindow window = *input.window;
    // The fresh context is asked for while the question is transcribed.
    auto contextToken = std::make_shared<ChildToken>(token);
    TaskHandle<ZoteroContextResponse> contextTask =
        spawn([fetch = fetchContext, window, contextToken]() -> QCoro::Task<ZoteroContextResponse> {
            auto request = fetch(window.turnBeginEpochMs, window.turnEndEpochMs, contextToken->token);
            ZoteroContextResponse reply = co_await std::move(request);
            co_return reply;
        });
    TranscriptionData transcription;
    std::exception_ptr failure;
    try {
        auto transcribing = transcribe(input.audioWAV, token);
        transcription = co_await std::move(transcribing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        contextToken->token.cancel();
        try {
            auto waiting = contextTask.value();
            co_await std::move(waiting);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    token.checkCancelled();
    ZoteroLaneTurnEvent transcribed = event(ZoteroLaneTurnEvent::Kind::transcribed);
    transcribed.transcription = transcription;
    out.send(transcribed);

    auto contextWait = contextTask.value();
    const ZoteroContextResponse context = co_await std::move(contextWait);
    token.checkCancelled();
    const TurnAttentionTimeline timeline(context, window.turnBeginEpochMs, window.turnEndEpochMs);

    std::set<ZoteroLaneIdentity> documents;
    for (const auto& entry : timeline.entries) documents.insert(entry.identity);
    const std::optional<ZoteroLaneIdentity> snapshotIdentity = input.snapshot.identity();
    if (snapshotIdentity) documents.insert(*snapshotIdentity);
    if (const auto freshIdentity = context.identity()) documents.insert(*freshIdentity);

    // Every paper's labels at once; a paper whose labels cannot be had plans without them.
    auto labelsToken = std::make_shared<ChildToken>(token);
    std::vector<std::pair<ZoteroLaneIdentity, TaskHandle<QList<ZoteroLabelContext>>>> labelTasks;
    for (const ZoteroLaneIdentity& identity : documents)
        labelTasks.emplace_back(
            identity, spawn([fetch = fetchLabels, identity, labelsToken]() -> QCoro::Task<QList<ZoteroLabelContext>> {
                QList<ZoteroLabelContext> labels;
                try {
                    auto request = fetch(identity, labelsToken->token);
                    const ZoteroLabelsResponse reply = co_await std::move(request);
                    if (reply.ok) labels = reply.labels;
                } catch (const CancellationError&) {
                    throw;
                } catch (...) {
                }
                co_return labels;
            }));
    QHash<ZoteroLaneIdentity, QList<ZoteroLabelContext>> labels;
    bool cancelled = false;
    for (auto& [identity, task] : labelTasks) {
        try {
            auto waiting = task.value();
            labels.insert(identity, co_await std::move(waiting));
        } catch (...) {
            cancelled = true;
            labelsToken->token.cancel();
        }
    }
    if (cancelled) throw CancellationError();
    token.checkCancelled();

    const ZoteroReferentPlanner::Plan plan = ZoteroReferentPlanner::plan(
        transcription, timeline.turnBeginEpochMs, timeline.turnEndEpochMs, timeline.entries, context, labels);
    logMaterialization(AppLogger::Level::info, u"plan_ready"_s,
                       {{u"timeline_entries"_s, qint64(timeline.entries.size())},
                        {u"timeline_truncated"_s, timeline.truncated},
                        {u"referent_count"_s, qint64(plan.referents.size())},
                        {u"document_candidate_count"_s, qint64(plan.documentCandidates.size())}});

    ZoteroMaterialAssembler assembler;
    assembler.resolve = resolve;
    assembler.crop = crop;
    assembler.page = page;
    assembler.structure = structure;
    assembler.budget = laneBudget();
    assembler.clock = clock;
    auto assembling = assembler.assemble(plan.referents, plan.documentCandidates, input.snapshot, context, token);
    const ZoteroMaterialAssembly assembly = co_await std::move(assembling);
    token.checkCancelled();
    if (assembly.isLegacyRequired()) {
        logMaterialization(AppLogger::Level::warn, u"legacy_required"_s,
                           {{u"failure_count"_s, qint64(assembly.failures.size())},
                            {u"budget_truncated"_s, assembly.truncatedByBudget}});
        throw ZoteroLaneError::emptyMaterialAssertion();
    }
    const ZoteroMaterialBundle bundle = *assembly.ready;
    assertUsableMaterial(bundle.materials);
    auto claiming = claimPrimaryDocumentIdentity(snapshotIdentity, bundle.materials.first().identity);
    const std::optional<ZoteroLaneIdentity> primary = co_await std::move(claiming);
    if (!primary) throw ZoteroLaneError::missingFrozenIdentity();
    const qint64 crops = std::count_if(bundle.materials.begin(), bundle.materials.end(),
                                       [](const ZoteroMaterialPackage& m) { return m.crop.has_value(); });
    logMaterialization(AppLogger::Level::info, u"bundle_ready"_s,
                       {{u"material_count"_s, qint64(bundle.materials.size())},
                        {u"crop_count"_s, crops},
                        {u"failure_count"_s, qint64(bundle.failures.size())},
                        {u"budget_truncated"_s, bundle.truncatedByBudget},
                        {u"floor"_s, toString(bundle.floor)}});
    ZoteroLaneTurnEvent ready = event(ZoteroLaneTurnEvent::Kind::bundleReady);
    ready.bundle = bundle;
    out.send(ready);

    AgentTurn turn;
    turn.generation = input.generation;
    turn.question = transcription.text;
    turn.materials = bundle.materials;
    turn.documentCandidates = bundle.documentCandidates;
    turn.primaryDocumentIdentity = primary;
    turn.recentHistory = input.recentHistory;
    co_await runAgent(turn, out, token);
}

QCoro::Task<void> ZoteroLaneTurnRunner::singleMaterialPath(ZoteroLaneTurnInput input,
                                                           AsyncChannel<ZoteroLaneTurnEvent> out,
                                                           CancellationToken token) const {
    auto transcribing = transcribe(input.audioWAV, token);
    const TranscriptionData transcription = co_await std::move(transcribing);
    token.checkCancelled();
    ZoteroLaneTurnEvent transcribed = event(ZoteroLaneTurnEvent::Kind::transcribed);
    transcribed.transcription = transcription;
    out.send(transcribed);

    const std::optional<ZoteroLaneIdentity> identity = input.snapshot.identity();
    if (!identity) throw ZoteroLaneError::missingFrozenIdentity();
    const std::optional<ZoteroLaneTarget> target = input.snapshot.freshTarget(freshTargetMaxAgeMs);
    if (!target) throw ZoteroLaneError::noFreshTarget();
    auto resolving = resolve(*identity, *target, token);
    const ZoteroResolveResponse resolved = co_await std::move(resolving);
    token.checkCancelled();
    std::optional<ZoteroCropResponse> cropReply;
    if (const std::optional<ZoteroCropRequest> request = cropRequest(*target, resolved.hit)) {
        auto cropping = crop(*identity, *request, token);
        cropReply = co_await std::move(cropping);
    }
    token.checkCancelled();

    ZoteroMaterialPackage package;
    package.identity = *identity;
    package.item = *input.snapshot.item;
    package.attachment = *input.snapshot.attachment;
    package.page = input.snapshot.page;
    package.target = *target;
    package.hit = resolved.hit;
    package.candidates = resolved.candidates.value_or(QList<ZoteroResolveCandidate>());
    package.degraded = resolved.degraded.value_or(QList<QString>());
    package.selectedText = target->selectedText;
    package.crop = cropReply;
    if (!package.isUsable()) throw ZoteroLaneError::emptyMaterialAssertion();
    auto claiming = claimPrimaryDocumentIdentity(identity, identity);
    const std::optional<ZoteroLaneIdentity> primary = co_await std::move(claiming);
    if (!primary) throw ZoteroLaneError::missingFrozenIdentity();
    logMaterialization(AppLogger::Level::info, u"legacy_single_material_ready"_s,
                       {{u"material_count"_s, 1}, {u"crop_count"_s, package.crop ? 1 : 0}});
    ZoteroLaneTurnEvent ready = event(ZoteroLaneTurnEvent::Kind::packageReady);
    ready.package = package;
    out.send(ready);

    AgentTurn turn;
    turn.generation = input.generation;
    turn.question = transcription.text;
    turn.materials = {package};
    turn.primaryDocumentIdentity = primary;
    turn.recentHistory = input.recentHistory;
    co_await runAgent(turn, out, token);
}

QCoro::Task<void> ZoteroLaneTurnRunner::runAgent(AgentTurn turn, AsyncChannel<ZoteroLaneTurnEvent> out,
                                                 CancellationToken token) const {
    const AgentEventStream agent = streamAgent(std::move(turn));
    // A cancelled run stops the agent from the reading side.
    auto stop = token.onCancel([agent] { agent.cancel(); });
    for (;;) {
        std::optional<AgentEvent> next = co_await agent.next();
        if (!next) break;
        token.checkCancelled();
        ZoteroLaneTurnEvent forwarded = event(ZoteroLaneTurnEvent::Kind::agent);
        forwarded.agentEvent = std::move(*next);
        out.send(std::move(forwarded));
    }
    token.checkCancelled();
}

} // namespace ostrel
