#include "promptbuilder/PromptPanelActions.h"

#include "backend/T4BackendClient.h"
#include "foundation/CrashReporter.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"
#include "runtime/json/EnumText.h"

#include <QCoreApplication>
#include <QSet>
#include <QUuid>

namespace ostrel {

namespace {

QString t(const char* key) { return Loc::shared().t(QString::fromLatin1(key)); }

QString replaced(QString text, const QString& value) { return text.replace(QStringLiteral("%@"), value); }

bool isSelectionStrategy(T4Strategy s) {
    return s == T4Strategy::selectedText || s == T4Strategy::selectedSection || s == T4Strategy::selectedFunction;
}

QString threeDigits(int n) { return QString::number(n).rightJustified(3, QLatin1Char('0')); }

const QString kSelectionSeparator = QStringLiteral("\n\n---\n\n");

} // namespace

PromptPanelActions::PromptPanelActions(PromptPanelState* state, Services services)
    : QObject(state), state_(state), services_(std::move(services)) {
    if (!services_.build)
        services_.build = [](T4BuildRequest request, CancellationToken token) {
            return T4BackendClient::shared().post<T4BuildResponseData>(QStringLiteral("/api/v1/prompt/build"),
                                                                       std::move(request), std::move(token));
        };
    if (!services_.refine)
        services_.refine = [](T4CaptureBundle bundle, CancellationToken token) {
            return T4BackendClient::shared().refine(std::move(bundle), std::move(token));
        };
    if (!services_.activateApplication)
        services_.activateApplication = [] {
            Platform::shared().workspace().activate(QCoreApplication::applicationPid());
        };
}

PromptPanelActions* PromptPanelActions::install(PromptPanelState* state, Services services) {
    auto* actions = new PromptPanelActions(state, std::move(services));
    QPointer<PromptPanelActions> self(actions);
    state->onSendPrompt = [self] {
        if (self) self->sendPrompt();
    };
    state->onRegenerate = [self] {
        if (self) self->regenerate();
    };
    state->onOpenWindowPicker = [self] {
        if (self) self->openWindowPicker();
    };
    return actions;
}

// ---- the main action -----------------------------------------------------------------------------

void PromptPanelActions::sendPrompt() {
    PromptPanelState& s = *state_;
    const PromptTarget target = s.selectedTarget();
    if (PromptPanelState::hasTargetWindow(target) && !s.selectedTargetInstance()) {
        s.showToast(replaced(t("widget.selectTargetFirst"),
                             target.mode == TargetMode::web ? t("widget.tab") : t("widget.window")),
                    true);
        openWindowPicker();
        return;
    }
    if (s.isOptimize()) {
        s.setBuildLoading(true);
        s.showToast(t("widget.building"), true);
        QPointer<PromptPanelActions> self(this);
        s.setBuildTask(spawn([self](CancellationToken token) -> QCoro::Task<void> {
            if (!self) co_return;
            auto build = self->buildPrompt(token);
            co_await std::move(build);
        }));
        return;
    }
    DeliveryPayload payload;
    payload.promptText = s.text();
    payload.materials = s.materials();
    payload.target = target;
    payload.buildResult = s.buildResult();
    payload.targetInstance = s.selectedTargetInstance();
    QPointer<PromptPanelActions> self(this);
    payload.onProgress = [self](const QString& text) {
        if (self) self->showProgress(text);
    };
    s.showToast(replaced(t("widget.sendingTo"), target.label), false);
    DeliveryAdapter* adapter = &s.adapter(target);
    spawn([self, adapter, payload = std::move(payload)](CancellationToken) mutable -> QCoro::Task<void> {
        auto delivery = adapter->deliver(std::move(payload));
        const DeliveryResult result = co_await std::move(delivery);
        if (self) self->applyDeliveryResult(result);
    });
}

void PromptPanelActions::showProgress(const QString& text) { state_->showToast(text, false); }

void PromptPanelActions::applyDeliveryResult(const DeliveryResult& result) {
    if (services_.activateApplication) services_.activateApplication();
    PromptPanelState& s = *state_;
    if (const DeliverySummary* summary = result.summary()) {
        s.showToast(QStringLiteral("✓ ") + summary->message, true);
        s.setHasGeneratedOnce();
        s.setLastDeliverySummary(*summary);
        if (std::holds_alternative<DeliveryResult::PartialSuccess>(result.value) &&
            !summary->manualActionItems().isEmpty())
            s.setStep(2);
        return;
    }
    const QString message = result.failureReason().value_or(QString());
    s.showToast(QStringLiteral("⚠ ") + message, true);
    if (message.contains(QStringLiteral("Bridge not connected"))) s.setShowExtensionHint(true);
}

// ---- build -----------------------------------------------------------------------------------------

QCoro::Task<QHash<QString, T4PreprocessResult>> PromptPanelActions::preprocessMaterials(QList<PromptMaterial> materials,
                                                                                        CancellationToken token) {
    if (materials.isEmpty()) co_return QHash<QString, T4PreprocessResult>();
    // File reading and parsing stay off the main thread.
    auto work = [materials = std::move(materials), token] {
        QHash<QString, T4PreprocessResult> out;
        for (const PromptMaterial& m : materials) {
            if (token.isCancelled()) break;
            if (!m.fileURL) continue;
            const T4SourceType type = fromString<T4SourceType>(m.sourceType).value_or(T4SourceType::file);
            out.insert(m.id, T4Preprocessor::preprocess(*m.fileURL, m.strategy, type, Clock::shared(), token));
        }
        return out;
    };
    auto job = GlobalQueues::userInitiated().run(work);
    QHash<QString, T4PreprocessResult> result = co_await std::move(job);
    co_return result;
}

T4BuildResource PromptPanelActions::makeBuildResource(const PromptMaterial& material,
                                                      const QHash<QString, T4PreprocessResult>& preprocessed) {
    T4BuildResource r;
    r.resourceId = material.id;
    r.sourceName = material.name;
    r.sourceType = material.sourceType;
    r.strategy = t4strategy::displayName(material.strategy);
    const auto entry = preprocessed.constFind(material.id);
    const bool hasEntry = entry != preprocessed.constEnd();
    const bool selectionForm = isSelectionStrategy(material.strategy) && material.selectedTextFull;
    if (hasEntry && entry->textContent)
        r.preprocessedText = entry->textContent;
    else if (selectionForm)
        r.preprocessedText = QStringList(*material.selectedTextFull).join(kSelectionSeparator);
    if (hasEntry) r.sendOriginalFile = entry->sendOriginalFile;

    if (selectionForm && !material.selectedTextFull->isEmpty()) {
        int i = 0;
        for (const QString& selection : *material.selectedTextFull) {
            ++i;
            T4BuildArtifact a;
            a.artifactId = material.id + QStringLiteral("_art_") + threeDigits(i);
            a.type = QStringLiteral("selection");
            a.label = material.name + QStringLiteral(" - Selection ") + QString::number(i);
            a.selected = true;
            a.inlineCandidate = true;
            a.textContent = selection;
            a.desc = material.name + QStringLiteral(" selection");
            r.artifacts.append(a);
        }
    } else {
        T4BuildArtifact a;
        a.artifactId = material.id + QStringLiteral("_art_001");
        a.type = material.sourceType;
        a.label = material.name;
        a.selected = true;
        a.inlineCandidate = r.preprocessedText.has_value();
        a.textContent = r.preprocessedText;
        a.desc = material.name;
        r.artifacts.append(a);
    }
    return r;
}

T4BuildRequest PromptPanelActions::makeBuildRequest(const QHash<QString, T4PreprocessResult>& preprocessed) const {
    T4BuildRequest request;
    request.sessionId = newUuidUpper();
    request.refinedText = state_->text();
    for (const PromptMaterial& m : state_->materials()) request.resources.append(makeBuildResource(m, preprocessed));
    request.targetLlm = state_->selectedTarget().label;
    return request;
}

void PromptPanelActions::putOnPasteboard(const QString& text) {
    Pasteboard& board = services_.pasteboard ? *services_.pasteboard : Platform::shared().pasteboard();
    board.clearContents();
    board.setString(text);
}

void PromptPanelActions::copyPromptToClipboard() {
    const auto& result = state_->buildResult();
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("prompt"), QStringLiteral("copy"),
                                              result ? QStringLiteral("built_prompt") : QStringLiteral("refined_text"));
    putOnPasteboard(result ? result->finalPrompt : state_->text());
}

QCoro::Task<void> PromptPanelActions::buildPrompt(CancellationToken token) {
    QPointer<PromptPanelActions> self(this);
    auto preprocessing = preprocessMaterials(state_->materials(), token);
    const QHash<QString, T4PreprocessResult> preprocessed = co_await std::move(preprocessing);
    if (!self) co_return;
    if (token.isCancelled()) {
        state_->setBuildLoading(false);
        co_return;
    }
    T4BuildRequest request = makeBuildRequest(preprocessed);
    std::exception_ptr failure;
    std::optional<T4BuildResponseData> reply;
    try {
        auto post = services_.build(std::move(request), token);
        reply = co_await std::move(post);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    PromptPanelState& s = *state_;
    if (token.isCancelled()) {
        s.setBuildLoading(false);
        co_return;
    }
    if (reply) {
        s.setBuildResult(T4BuildResult::from(*reply));
        putOnPasteboard(reply->finalPrompt);
        s.showToast(t("widget.promptBuiltCopied"), true);
        s.setHasGeneratedOnce();
        s.setStep(2);
        s.setBuildLoading(false);
        co_return;
    }
    if (MappedUserFacingError::isQuotaExhausted(failure)) {
        if (const auto mapped = MappedUserFacingError::fromError(failure); mapped && services_.showQuotaError)
            services_.showQuotaError(*mapped);
        s.setBuildLoading(false);
        co_return;
    }
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("prompt"), QStringLiteral("copy"),
                                              QStringLiteral("refined_text"));
    putOnPasteboard(s.text());
    // What is on the pasteboard now is the request text: an older build must not be shown, nor
    // sent, as if it were this one.
    s.setBuildResult(std::nullopt);
    s.showToast(t("widget.buildFailedFallback"), true);
    s.setHasGeneratedOnce();
    s.setStep(2);
    s.setBuildLoading(false);
}

// ---- regenerate ----------------------------------------------------------------------------------------

void PromptPanelActions::regenerate() {
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("prompt"), QStringLiteral("regenerate"));
    state_->setRegenerating(true);
    state_->showToast(t("widget.regenerating"), true);
    QPointer<PromptPanelActions> self(this);
    state_->setBuildTask(spawn([self](CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->regenerateFromHistory(token);
        co_await std::move(run);
    }));
}

QCoro::Task<void> PromptPanelActions::regenerateFromHistory(CancellationToken token) {
    QPointer<PromptPanelActions> self(this);
    PromptPanelState& s = *state_;
    auto fail = [&s](const char* key) {
        s.showToast(t(key), true);
        s.setRegenerating(false);
    };
    HistoryStore* store = s.currentHistoryStore();
    const HistoryItem* item = nullptr;
    QList<HistoryItem> items;
    if (store) {
        items = store->items.get();
        for (const HistoryItem& h : items)
            if (h.id == s.itemId()) {
                item = &h;
                break;
            }
    }
    if (!store || !item || !item->audioFilePath) {
        fail("widget.audioNotFound");
        co_return;
    }
    // Both off the GUI thread, through the store: a context still on its write queue is read as
    // saved, and nothing behind a link is sent.
    auto audioRead = store->readItemFile(item->id, *item->audioFilePath, HistoryStore::kMaxRecordingBytes);
    auto contextRead = store->loadRefineContext(item->id);
    const RegularFileReader::Result audio = co_await std::move(audioRead);
    const std::optional<T4RefineContext> context = co_await std::move(contextRead);
    if (!self) co_return;
    if (!audio.ok()) {
        fail("widget.audioNotFound");
        co_return;
    }
    if (!context) {
        fail("widget.refineNotFound");
        co_return;
    }
    T4CaptureBundle bundle;
    bundle.sessionId = context->sessionId;
    bundle.audioBase64 = QString::fromLatin1(audio.bytes.toBase64());
    bundle.timeline = context->timeline;
    bundle.availableResources = context->availableResources;
    if (token.isCancelled()) {
        s.setRegenerating(false);
        co_return;
    }
    std::optional<T4RefineResult> result;
    try {
        auto refine = services_.refine(std::move(bundle), token);
        result = co_await std::move(refine);
    } catch (...) {
    }
    if (!self) co_return;
    if (!result) {
        if (!token.isCancelled()) s.showToast(t("widget.regenerateFailed"), true);
        s.setRegenerating(false);
        co_return;
    }
    if (token.isCancelled()) {
        s.setRegenerating(false);
        co_return;
    }
    QSet<QString> referenced;
    for (const T4ReferenceSelection& r : result->references)
        if (r.resourceId) referenced.insert(*r.resourceId);
    QList<T4LocalResourceCandidate> candidates;
    if (!referenced.isEmpty())
        for (const T4LocalResourceCandidate& c : context->availableResources)
            if (referenced.contains(c.id) || c.sourceType == T4SourceType::screenRegion) candidates.append(c);
    if (candidates.isEmpty()) candidates = context->availableResources;
    QList<PromptMaterial> materials;
    for (const T4LocalResourceCandidate& c : candidates) materials.append(PromptMaterial(c));
    s.replaceContent(result->refinedText, materials);
    if (HistoryStore* current = s.currentHistoryStore()) {
        current->savePromptMaterials(s.itemId(), materials);
        current->updateText(s.itemId(), result->refinedText, std::nullopt);
    }
    s.showToast(t("widget.regenerated"), true);
    s.setRegenerating(false);
}

// ---- window listing --------------------------------------------------------------------------------------

void PromptPanelActions::openWindowPicker() {
    const PromptTarget target = state_->selectedTarget();
    const quint64 generation = state_->targetGeneration();
    DeliveryAdapter* adapter = &state_->adapter(target);
    QPointer<PromptPanelState> state(state_);
    spawn([state, adapter, target, generation](CancellationToken) -> QCoro::Task<void> {
        auto listing = adapter->availableInstances(target);
        QList<TargetInstance> instances = co_await std::move(listing);
        // A listing for a target the user has left would show its windows under the new title.
        if (!state || state->selectedTarget().label != target.label || state->targetGeneration() != generation)
            co_return;
        state->presentWindowPicker(std::move(instances));
    });
}

} // namespace ostrel
