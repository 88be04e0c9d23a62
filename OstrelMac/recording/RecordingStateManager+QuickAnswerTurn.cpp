// The Quick Answer turn on the manager's side: the question's transcription, the dictation
// materials the turn offers, and the one-request capture of a released turn.

#include "recording/RecordingStateManager.h"

#include "backend/BackendManager.h"
#include "backend/DictalineMaterialEventQueue.h"
#include "foundation/AppLogger.h"
#include "gaze/ContextSharingMode.h"
#include "history/HistoryStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "recording/RateLimitRetry.h"
#include "recording/TurnErrorKinds.h"
#include "runtime/Environment.h"
#include "runtime/MainActor.h"
#include "runtime/RegularFileReader.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QFileInfo>
#include <QPointer>

namespace ostrel {

namespace {

const QString kTranscribePath = QStringLiteral("/api/transcribe");
const QString kQuestionPolishKey = QStringLiteral("settings.beta.qaQuestionPolish");
const QString kMultiSelectionKey = QStringLiteral("settings.beta.qaMultiSelectionMaterials");
const QString kPipelineKey = QStringLiteral("settings.beta.qaAttentionBackendTurnPipeline");
const QString kPipelineVariable = QStringLiteral("OSTREL_QA_ATTENTION_TURN_PIPELINE");
const QString kZoteroLaneKey = QStringLiteral("settings.qa.zoteroLane.enabled");
const QString kZoteroLaneVariable = QStringLiteral("OSTREL_QA_ZOTERO_LANE");
constexpr quint64 kMaterialFlushTimeoutNs = 1'000'000'000;

bool settingOnWhenAbsent(const UserDefaults& defaults, const QString& key) {
    return defaults.object(key) ? defaults.boolForKey(key) : true;
}

// Read as the switches read every variable ("Y…", "t…", a non-zero number).
bool environmentFlag(const QString& value) { return platformBoolValue(value); }

} // namespace

// ---- Question transcription ----

QCoro::Task<TranscriptionData>
RecordingStateManager::transcribeQuickAnswerQuestion(QByteArray audioWAV, std::optional<DictalineContext> context,
                                                     QString sessionID, std::optional<UserProfileSnapshot> userProfile,
                                                     CancellationToken token) {
    // The body is made afresh for each attempt: the polish setting can change in between.
    auto ask = withRateLimitRetries<TranscriptionData>(
        Clock::shared(), token,
        [audioWAV, context, sessionID, userProfile, token](int) -> QCoro::Task<TranscriptionData> {
            TranscribeRequest body;
            body.audioData = QString::fromLatin1(audioWAV.toBase64());
            body.polish = settingOnWhenAbsent(UserDefaults::standard(), kQuestionPolishKey);
            body.sessionID = sessionID;
            body.context = DictalineContext::make(context, std::nullopt, std::nullopt, std::nullopt);
            body.inputMode = DictalineTranscribeInputMode::audio;
            body.clientCapabilities = QList<DictalineClientCapability>{DictalineClientCapability::materialsOnlyV1};
            body.requireWordTimestamps = true;
            body.preserveMaterialSession = true;
            body.userProfile = userProfile;
            auto request =
                BackendManager::shared().performRequest<TranscriptionData>(kTranscribePath, std::move(body), {}, token);
            TranscriptionData data = co_await std::move(request);
            co_return data;
        });
    TranscriptionData answer = co_await std::move(ask);
    co_return answer;
}

RecordingStateManager::QuickAnswerTranscriber
RecordingStateManager::boundQuickAnswerTranscriber(std::optional<DictalineContext> context, QString sessionID,
                                                   std::optional<UserProfileSnapshot> userProfile) {
    return [context = std::move(context), sessionID = std::move(sessionID),
            userProfile = std::move(userProfile)](QByteArray audioWAV) {
        return transcribeQuickAnswerQuestion(std::move(audioWAV), context, sessionID, userProfile);
    };
}

bool RecordingStateManager::qaAttentionBackendTurnPipelineEnabled(const UserDefaults& defaults) {
    if (const std::optional<QString> variable = Environment::shared().value(kPipelineVariable))
        return environmentFlag(*variable);
    return defaults.boolForKey(kPipelineKey);
}

bool RecordingStateManager::qaZoteroLaneEnabled(const UserDefaults& defaults) {
    if (const std::optional<QString> variable = Environment::shared().value(kZoteroLaneVariable))
        return environmentFlag(*variable);
    return settingOnWhenAbsent(defaults, kZoteroLaneKey);
}

bool RecordingStateManager::qaMultiSelectionMaterialsEnabled(const UserDefaults& defaults) {
    return settingOnWhenAbsent(defaults, kMultiSelectionKey);
}

// ---- The turn's dictation materials ----

QList<QuickAnswerSelectedTextEntry>
RecordingStateManager::quickAnswerSelectedTextMaterials(const QList<QString>& activeIDs) const {
    assertMainThread();
    QList<QuickAnswerSelectedTextEntry> entries;
    if (!qaMultiSelectionMaterialsEnabled(*deps_.defaults)) return entries;
    const QList<DLMaterial>& materials = materialSession.dictalineSessionCoordinator.materials();
    const qsizetype limit = std::min<qsizetype>(qaTurn.qaTurnDictalineMaterialStartIndex, materials.size());
    const QSet<QString> active(activeIDs.cbegin(), activeIDs.cend());
    const QDateTime origin = recordingStartTime.value_or(clock().now());
    for (qsizetype i = 0; i < materials.size(); ++i) {
        const DLMaterial& material = materials[i];
        const QString id = uuidUpper(material.id);
        // Earlier materials count only while active; the turn's own always.
        if (i < limit && !active.contains(id)) continue;
        if (material.type.kind != DLMaterialType::Kind::selectedText) continue;
        if (trimmedWhitespaceAndNewlines(material.type.text).isEmpty()) continue;
        entries.append(QuickAnswerSelectedTextEntry{id, material.type.text, material.type.source,
                                                    origin.addMSecs(qint64(material.capturedAt * 1000.0))});
    }
    return entries;
}

std::optional<DictalineContext> RecordingStateManager::quickAnswerTranscriptionContext(const QAContext& context) const {
    return materialSession.dictalineContextSnapshot ? materialSession.dictalineContextSnapshot
                                                    : transcriptionContext(context);
}

RecordingStateManager::QuickAnswerTurnMaterials
RecordingStateManager::collectQuickAnswerTurnMaterials(const QAContext& context) const {
    assertMainThread();
    QuickAnswerTurnMaterials turn;
    std::tie(turn.currentTurnIDs, turn.activeIDs) = quickAnswerMaterialIDs();
    turn.context = quickAnswerTranscriptionContext(context);
    turn.selectedTexts = quickAnswerSelectedTextMaterials(turn.activeIDs);
    if (!qaMultiSelectionMaterialsEnabled(*deps_.defaults)) return turn;
    const QList<DLMaterial>& materials = materialSession.dictalineSessionCoordinator.materials();
    const QDateTime origin = recordingStartTime.value_or(clock().now());
    for (qsizetype i = std::min<qsizetype>(qaTurn.qaTurnDictalineMaterialStartIndex, materials.size());
         i < materials.size(); ++i) {
        const DLMaterial& material = materials[i];
        if (material.type.kind != DLMaterialType::Kind::screenshot) continue;
        // A capture of the turn, below the program's folders: no link there is followed.
        const RegularFileReader::Result read =
            RegularFileReader::read(material.type.filePath, HistoryStore::kMaxImageBytes);
        if (!read.ok()) continue;
        const QByteArray& bytes = read.bytes;
        turn.screenshots.append(QuickAnswerTurnScreenshotEntry{
            uuidUpper(material.id), QString::fromLatin1(bytes.toBase64()), QFileInfo(material.type.filePath).fileName(),
            origin.addMSecs(qint64(material.capturedAt * 1000.0))});
    }
    return turn;
}

void RecordingStateManager::releaseQuickAnswerRecordingState() {
    assertMainThread();
    // A retry may run while the user records or processes something else: that is left alone.
    if (isRecording.get()) return;
    if (const std::optional<RecordingMode> mode = recordingMode.get(); mode && *mode != RecordingMode::qa) return;
    resetQuickAnswerRecordingState();
}

void RecordingStateManager::resetQuickAnswerRecordingState() {
    assertMainThread();
    lastAudioWAV.reset();
    isProcessing.set(false);
    recordingStartTime.reset();
    recordingMode.set(std::nullopt);
    deps_.widgets->hideTransientWidget();
}

// ---- The one-request turn capture ----

RecordingStateManager::QuickAnswerTurnCapture
RecordingStateManager::exportQuickAnswerTurnCapture(const QAContext& qaContext) {
    assertMainThread();
    QuickAnswerAttentionController& attention = *deps_.attention;
    QuickAnswerTurnMaterials turn = collectQuickAnswerTurnMaterials(qaContext);
    std::optional<QList<QString>> currentTurnIDs =
        turn.currentTurnIDs.isEmpty() ? std::nullopt : std::optional(turn.currentTurnIDs);
    std::optional<QList<QString>> activeIDs = turn.activeIDs.isEmpty() ? std::nullopt : std::optional(turn.activeIDs);

    QList<QString> materialIDs;
    const QSet<QString> exported =
        attention.exportTurnMaterials(qaContext, turn.selectedTexts, turn.screenshots, materialIDs);
    currentTurnIDs = excludingIDs(currentTurnIDs, exported);
    activeIDs = excludingIDs(activeIDs, exported);

    // Minimal sharing uploads no picture of a window, as it takes no window screenshot.
    const bool shareWindowImages = currentContextSharingMode() != ContextSharingMode::minimal;
    if (shareWindowImages && attention.currentTurnFrameIds.isEmpty()) {
        const double turnTime =
            attention.turnStartedAt ? double(attention.turnStartedAt->msecsTo(clock().now())) / 1000.0 : 0.0;
        if (const std::optional<QuickAnswerFrame> frame = attention.captureFrontmostWindow(turnTime))
            attention.adoptTurnFrame(*frame);
    }
    if (shareWindowImages) attention.appendFrameMaterialIDs(attention.currentTurnFrameIds, materialIDs);
    const QList<QuickAnswerGazeSample> gazeSamples =
        attention.exportTurnRecord(QuickAnswerAttentionCapturePayload::maxGazeSamples);
    if (shareWindowImages) attention.appendGazeMaterialID(gazeSamples, attention.currentTurnFrameIds, materialIDs);

    QuickAnswerAttentionCapturePayload capture;
    capture.gazeSamples = gazeSamples;
    capture.activeMaterialIds = orderedUniqueIDs(materialIDs);
    for (const QString& id : capture.activeMaterialIds)
        if (const auto material = attention.sessionMaterials.constFind(id);
            material != attention.sessionMaterials.cend())
            capture.materials.append(*material);
    capture.frames = attention.bundleFrames(capture.materials);
    capture.timeline = QuickAnswerTimelineEvent::build(capture.materials, capture.gazeSamples);
    std::tie(capture.missingCurrentFrame, capture.staleCurrentFrame) = attention.currentFrameFlags();

    QuickAnswerTurnCapture result;
    result.capture = std::move(capture);
    result.currentTurnIDs = std::move(currentTurnIDs);
    result.activeIDs = std::move(activeIDs);
    result.transcriptionContext = std::move(turn.context);
    return result;
}

QuickAnswerAttentionBundle RecordingStateManager::exportQuickAnswerTurnBundle(const TranscriptionData& transcription,
                                                                              const std::optional<QAContext>& context) {
    assertMainThread();
    QuickAnswerAttentionController& attention = *deps_.attention;
    const QuickAnswerTurnMaterials turn = collectQuickAnswerTurnMaterials(context.value_or(QAContext{}));
    // The materials' times count from the turn's start, as the controller's frames do.
    const auto turnTime = [&attention](const QDateTime& at) {
        return attention.turnStartedAt ? double(attention.turnStartedAt->msecsTo(at)) / 1000.0 : 0.0;
    };
    QList<DLSelectionSnapshot> selections;
    for (const QuickAnswerSelectedTextEntry& entry : turn.selectedTexts)
        selections.append(DLSelectionSnapshot{entry.materialID, entry.text, entry.source, turnTime(entry.capturedAt)});
    QList<DLScreenshotSnapshot> screenshots;
    for (const QuickAnswerTurnScreenshotEntry& entry : turn.screenshots)
        screenshots.append(
            DLScreenshotSnapshot{entry.materialID, entry.imageBase64, entry.fileName, turnTime(entry.capturedAt)});
    const auto given = [](const QList<QString>& ids) {
        return ids.isEmpty() ? std::nullopt : std::optional<QList<QString>>(ids);
    };
    return attention.exportTurn(transcription, context, given(turn.currentTurnIDs), given(turn.activeIDs), selections,
                                screenshots);
}

QCoro::Task<void>
RecordingStateManager::captureQuickAnswerAttentionTurn(QAContext qaContext, QString audioBase64, QByteArray audioWAV,
                                                       std::optional<ResultAttribution> resultAttribution,
                                                       CancellationToken token) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    QuickAnswerAttentionController& attention = *deps_.attention;
    // A cancelled turn is never sent, whichever account context its attribution names: sending
    // it would answer a question the user took back, possibly under another signed-in account.
    if (processingCancelled) {
        processingCancelled = false;
        attention.endQuickAnswerCapture();
        co_return;
    }

    if (!attention.qaConversationID().isEmpty()) {
        auto flush = DictalineMaterialEventQueue::shared().flush(attention.qaConversationID(), kMaterialFlushTimeoutNs);
        co_await std::move(flush);
        if (!self) co_return;
    }
    // The release's final frame and the window monitor's last frames join the turn first.
    auto finish = attention.finishPushToTalkCapture();
    co_await std::move(finish);
    if (!self) co_return;

    const std::optional<QDateTime> startedAt = resultAttribution && resultAttribution->recordingStartedAt
                                                   ? resultAttribution->recordingStartedAt
                                                   : recordingStartTime;
    const double durationSec = startedAt ? double(startedAt->msecsTo(clock().now())) / 1000.0 : 0.0;

    QuickAnswerTurnCapture turn = exportQuickAnswerTurnCapture(qaContext);
    QuickAnswerAttentionCapturePayload& capture = turn.capture;
    const std::optional<QList<QString>>& currentTurnIDs = turn.currentTurnIDs;
    const std::optional<QList<QString>>& activeIDs = turn.activeIDs;
    const std::optional<UserProfileSnapshot> userProfile = currentUserProfileSnapshot();

    AppLogger::shared().log(
        AppLogger::Level::info, AppLogger::Event::quickanswerAttentionBundle,
        attention.logFields(QStringLiteral("turn_capture_ready"),
                            {{QStringLiteral("materials"), qint64(capture.materials.size())},
                             {QStringLiteral("bundle_frames"), qint64(capture.frames.size())},
                             {QStringLiteral("gaze_samples"), qint64(capture.gazeSamples.size())},
                             {QStringLiteral("current_turn_frames"), qint64(attention.currentTurnFrameIds.size())},
                             {QStringLiteral("dl_current_turn"), qint64(currentTurnIDs ? currentTurnIDs->size() : 0)},
                             {QStringLiteral("dl_active"), qint64(activeIDs ? activeIDs->size() : 0)},
                             {QStringLiteral("missing_current_frame"), capture.missingCurrentFrame},
                             {QStringLiteral("stale_current_frame"), capture.staleCurrentFrame}}));

    AttentionTurnInputs inputs;
    QuickAnswerAttentionTurnRequest& request = inputs.request;
    request.sessionId = attention.qaConversationID();
    request.turnId = attention.turnId;
    request.audio.base64 = audioBase64;
    request.audio.durationSec = durationSec;
    request.history = attention.history;
    request.capture = std::move(capture);
    request.dictalineMaterial.currentTurnIds = currentTurnIDs;
    request.dictalineMaterial.activeIds = activeIDs;
    request.transcriptionContext = turn.transcriptionContext;
    request.answerModelTier = QStringLiteral("balanced");
    request.userProfile = userProfile;
    inputs.qaContext = std::move(qaContext);
    inputs.audioWAV = std::move(audioWAV);
    inputs.durationSec = durationSec;
    inputs.startTimeMissing = !startedAt;
    inputs.resultAttribution = std::move(resultAttribution);
    inputs.token = std::move(token);
    auto run = runQuickAnswerAttentionTurn(std::move(inputs));
    co_await std::move(run);
}

} // namespace ostrel
