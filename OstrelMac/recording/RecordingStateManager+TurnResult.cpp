// The end of a Quick Answer or prompt turn: its processing closes, a failure shows its error hint
// with a retry of the same recording, and a result becomes a history item whose files are written
// off the GUI thread, then opens in its result window.

#include "recording/RecordingStateManager.h"

#include "account/NamespaceCoordinator.h"
#include "backend/BackendResult.h"
#include "foundation/CrashReporter.h"
#include "history/HistoryStore.h"
#include "history/PromptMaterial.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QSet>

namespace ostrel {

namespace {
const QString& placeholderQuestion = RecordingStateManager::qaPlaceholderQuestion;
const QString placeholderPrompt = QStringLiteral("\uFF08Placeholder prompt\uFF09");
const QString placeholderAnswer = QStringLiteral("\uFF08Placeholder AI answer\uFF09");

// Strict: text that is not clean Base64 gives nothing, so no file is written for it.
std::optional<QByteArray> decodeBase64(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// One file of the item's folder; the bare name on success, none on any failure.
std::optional<QString> writeItemFile(const QString& folder, const QString& name, const QByteArray& data) {
    if (!AppPaths::ensureDirectory(folder, 0700)) return std::nullopt;
    if (AtomicFileWriter::tryWrite(QDir(folder).filePath(name), data)) return std::nullopt;
    return name;
}

// The materials of a prompt item: the candidates the refine step referred to, with every screen
// region whether referred to or not; all of them when it referred to none that exists.
QList<PromptMaterial> keptPromptMaterials(const QList<T4LocalResourceCandidate>& candidates,
                                          const QList<T4ReferenceSelection>& references) {
    QSet<QString> referenced;
    for (const T4ReferenceSelection& reference : references)
        if (reference.resourceId) referenced.insert(*reference.resourceId);
    QList<T4LocalResourceCandidate> kept;
    if (!referenced.isEmpty())
        for (const T4LocalResourceCandidate& candidate : candidates)
            if (referenced.contains(candidate.id) || candidate.sourceType == T4SourceType::screenRegion)
                kept.append(candidate);
    if (kept.isEmpty()) kept = candidates;
    QList<PromptMaterial> materials;
    for (const T4LocalResourceCandidate& candidate : kept) materials.append(PromptMaterial(candidate));
    return materials;
}

struct ItemFiles {
    std::optional<QByteArray> roi;
    std::optional<QByteArray> window;
    std::optional<QByteArray> audio;
};
struct WrittenFiles {
    std::optional<QString> roi;
    std::optional<QString> window;
    std::optional<QString> audio;
};

QCoro::Task<WrittenFiles> writeItemFiles(QString folder, ItemFiles files) {
    auto job = GlobalQueues::utility().run([folder, files] {
        WrittenFiles written;
        if (files.roi) written.roi = writeItemFile(folder, QStringLiteral("roi.jpg"), *files.roi);
        if (files.window) written.window = writeItemFile(folder, QStringLiteral("window.jpg"), *files.window);
        if (files.audio) written.audio = writeItemFile(folder, QStringLiteral("audio.wav"), *files.audio);
        return written;
    });
    co_return co_await std::move(job);
}

void insertItem(HistoryStore& store, const HistoryItem& item) {
    QList<HistoryItem> items = store.items.get();
    items.prepend(item);
    store.items.set(std::move(items));
    store.requestSave();
    store.purgeExpiredItemsIfDue(86400);
}
} // namespace

bool RecordingStateManager::isAttributionCurrent(const std::optional<ResultAttribution>& attribution) const {
    if (!attribution) return true;
    return attribution->contextGeneration ==
           testContextGenerationOverride.value_or(NamespaceCoordinator::shared().contextGeneration());
}

void RecordingStateManager::presentTurnResult(RecordingMode mode, BackendResult result,
                                              std::optional<ResultAttribution> attribution) {
    assertMainThread();
    const bool current = isAttributionCurrent(attribution);
    if (current) {
        // A result of a turn that is no longer the processing one (cancelled, or replaced by a
        // newer turn) is dropped; only the flag's own consumer resets it.
        if (attribution && attribution->turnID && attribution->turnID != processingTurnID) return;
        if (processingCancelled) {
            processingCancelled = false;
            materialSession.inFlightDictalineRequestContext.reset();
            return;
        }
        processingTurnID.reset();
        isProcessing.set(false);
        materialSession.inFlightDictalineRequestContext.reset();
        const QString firstRecording = QStringLiteral("has.completed.first.recording");
        if (!deps_.defaults->boolForKey(firstRecording)) {
            deps_.defaults->setBool(firstRecording, true);
            CrashReporter::shared().trackOnboardingStep(QStringLiteral("first_recording"));
        }
    }
    // Without an attribution of its own, a result of another account takes nothing of the current turn.
    const std::optional<QDateTime> startedAt = attribution && attribution->recordingStartedAt
                                                   ? attribution->recordingStartedAt
                                               : current ? recordingStartTime
                                                         : std::nullopt;
    const std::optional<double> duration =
        startedAt ? std::optional(startedAt->msecsTo(clock().now()) / 1000.0) : std::nullopt;
    if (current) {
        recordingStartTime.reset();
        recordingMode.set(std::nullopt);
        deps_.widgets->hideTransientWidget();
        reportEmptyTranscriptDiagnostics(result);
    }
    const std::optional<QByteArray> audio = attribution && attribution->audioWAV ? attribution->audioWAV
                                            : current                            ? lastAudioWAV
                                                                                 : std::nullopt;
    if (current) lastAudioWAV.reset();

    if (result.mappedError) {
        if (current) presentFailedTurn(mode, result, attribution, audio);
        return;
    }
    storeTurnResult(mode, result, attribution, audio, duration, current);
}

void RecordingStateManager::presentFailedTurn(RecordingMode mode, const BackendResult& result,
                                              const std::optional<ResultAttribution>& attribution,
                                              const std::optional<QByteArray>& audio) {
    assertMainThread();
    const ErrorSurface surface =
        result.errorSurface.value_or(mode == RecordingMode::prompt ? ErrorSurface::t4Refine : ErrorSurface::qa);
    QPointer<RecordingStateManager> self(this);
    std::function<void()> retry;
    if (mode == RecordingMode::qa) {
        const std::optional<QAContext> context =
            attribution && attribution->qaContext ? attribution->qaContext : lastQAContext;
        lastQAContext.reset();
        retry = retryTranscriptSubmission(self, context, audio, surface, attribution);
    } else {
        const std::optional<T4CaptureBundle> bundle =
            attribution && attribution->t4CaptureBundle ? attribution->t4CaptureBundle : lastT4CaptureBundle;
        clearPromptFields();
        retry = retryTurnSubmission(self, bundle, audio, surface, attribution);
    }
    deps_.widgets->showErrorHint(ErrorPresentation{*result.mappedError, surface,
                                                   errorButton(failedTurnActionKind(*result.mappedError), retry),
                                                   std::nullopt, std::nullopt});
    reportUserFacingError(*result.mappedError, surface);
}

std::optional<ErrorActionKind> RecordingStateManager::failedTurnActionKind(const MappedUserFacingError& mapped) {
    using Kind = UserFacingError::Kind;
    switch (mapped.error.kind()) {
    case Kind::unexpected:
    case Kind::networkUnreachable:
    case Kind::requestTimeout:
    case Kind::serverUnavailable:
        return ErrorActionKind::retry();
    default:
        return mapped.error.primaryActionKind();
    }
}

void RecordingStateManager::clearPromptFields() {
    lastT4Resources.reset();
    lastT4References.reset();
    lastT4CaptureBundle.reset();
    lastT4Timeline.reset();
    lastT4SessionId.reset();
}

void RecordingStateManager::storeTurnResult(RecordingMode mode, const BackendResult& result,
                                            const std::optional<ResultAttribution>& attribution,
                                            const std::optional<QByteArray>& audio, std::optional<double> duration,
                                            bool current) {
    assertMainThread();
    std::shared_ptr<NamespaceHistory> history = attribution ? attribution->historyStore : nullptr;
    if (!attribution) {
        history = testHistoryStoreOverride;
        if (!history)
            if (const auto context = NamespaceCoordinator::shared().currentContext.get()) history = context->history();
    }
    const std::shared_ptr<HistoryStore> store = std::dynamic_pointer_cast<HistoryStore>(history);
    if (!store) return;

    // The manager's own turn fields belong to the current account: a result of another account
    // never takes them into its history.
    const auto live = [current](const auto& field) { return current ? field : std::decay_t<decltype(field)>(); };
    const bool isQA = mode == RecordingMode::qa;
    HistoryItem item =
        HistoryItem::make(isQA ? HistoryItem::ItemType::qa : HistoryItem::ItemType::prompt,
                          result.transcript.value_or(isQA ? placeholderQuestion : placeholderPrompt), clock().now());
    item.duration = duration;
    ItemFiles files;
    files.audio = audio;
    std::optional<QAContext> context;
    if (isQA) {
        item.answer = result.answer.value_or(placeholderAnswer);
        context = attribution && attribution->qaContext ? attribution->qaContext : live(lastQAContext);
        if (current) lastQAContext.reset();
        if (context) {
            item.selectedText = context->selectedText;
            item.url = context->browserURL;
            item.windowTitle = context->windowTitle;
            if (!context->roiImages.isEmpty()) files.roi = decodeBase64(context->roiImages.first());
            if (context->windowScreenshot) files.window = decodeBase64(*context->windowScreenshot);
        }
    }
    T4RefineContext refine;
    QList<PromptMaterial> promptMaterials;
    if (!isQA) {
        refine.sessionId = attribution && attribution->t4SessionId
                               ? *attribution->t4SessionId
                               : live(lastT4SessionId).value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QList<QString> timeline = attribution && attribution->t4Timeline
                                            ? *attribution->t4Timeline
                                            : live(lastT4Timeline).value_or(QList<QString>());
        refine.timeline = timeline;
        const QList<T4LocalResourceCandidate> candidates =
            attribution && attribution->t4Resources ? *attribution->t4Resources
                                                    : live(lastT4Resources).value_or(QList<T4LocalResourceCandidate>());
        const QList<T4ReferenceSelection> references =
            attribution && attribution->t4References ? *attribution->t4References
                                                     : live(lastT4References).value_or(QList<T4ReferenceSelection>());
        promptMaterials = keptPromptMaterials(candidates, references);
        refine.availableResources = candidates;
        if (current) clearPromptFields();
    }

    const QString folder = QDir(store->historyBaseDir()).filePath(item.id.toString(QUuid::WithoutBraces).toUpper());
    QPointer<RecordingStateManager> self(this);
    auto widgets = QPointer<WidgetWindowManager>(deps_.widgets);
    spawn([self, store, folder, files, item, context, refine, promptMaterials, current, isQA,
           widgets]() mutable -> QCoro::Task<void> {
        auto write = writeItemFiles(folder, files);
        const WrittenFiles written = co_await std::move(write);
        co_await mainActor();
        item.roiImagePath = written.roi;
        item.windowScreenshotPath = written.window;
        item.audioFilePath = written.audio;
        insertItem(*store, item);
        if (!isQA) {
            store->savePromptMaterials(item.id, promptMaterials);
            store->saveRefineContext(refine, item.id);
        }
        if (!current || !widgets) co_return;
        if (isQA) {
            const std::optional<QString> roi =
                context && !context->roiImages.isEmpty() ? std::optional(context->roiImages.first()) : std::nullopt;
            widgets->showQAResultWidget(item.text, *item.answer, roi, item.id, reanswerFromResultWidget(self, item.id));
        } else {
            widgets->showPromptWidget(item.text, promptMaterials, item.id);
        }
    });
}

} // namespace ostrel
