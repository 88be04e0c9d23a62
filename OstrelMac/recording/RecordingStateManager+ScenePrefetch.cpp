// The scene prefetch of a dictation turn: the screen text of the frames captured at the start,
// read off the GUI thread and posted ahead so the transcription can refer to it by id.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineFrameBuffer.h"
#include "recording/DictalineSceneCapture.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QPointer>

namespace ostrel {

namespace {

// The scene's inputs as a turn reads them: `finish` (the recording's stop) ends the reading with
// the text it has, and the bands it is reading then go on, for the next turn, until `stop` (a
// newer turn's start). A cancellation of the task before the stop stops them as well.
QCoro::Task<DictalineSceneCapture::SceneInputs> readScene(QList<DictalineFrame> frames,
                                                          std::shared_ptr<DictalineOCRRecognizing> recognizer,
                                                          QHash<QString, QImage> pictures, CancellationToken token,
                                                          CancellationToken finish, CancellationToken stop) {
    const CancellationToken::Registration stopsEarly = token.onCancel([finish, stop] {
        if (!finish.isCancelled()) stop.cancel();
    });
    auto read = DictalineSceneCapture::captureInputs(std::move(frames), *recognizer, stop, std::move(pictures), finish);
    DictalineSceneCapture::SceneInputs inputs = co_await std::move(read);
    co_return inputs;
}

} // namespace

std::optional<UserProfileSnapshot> RecordingStateManager::currentUserProfileSnapshot() const {
    assertMainThread();
    return deps_.userProfileSnapshot ? deps_.userProfileSnapshot() : std::nullopt;
}

void RecordingStateManager::startScenePrefetch() {
    assertMainThread();
    cancelScenePrefetch();
    // What the last turn's readings still read for this one stops: this turn reads for itself.
    scenePrefetch.dictalineSceneReadingStop.cancel();
    scenePrefetch.dictalineSceneReadingStop = CancellationToken();
    scenePrefetch.dictalineSceneReadingFinish = CancellationToken();
    if (!activeTranscriptSessionID) return;
    const QList<DictalineFrame> frames = deps_.frameBuffer->frames();
    if (frames.isEmpty()) return;
    // The scene's window picture as captured: its text is read from it rather than from the
    // frame's smaller, compressed copy. It is held only by the reading.
    auto pictures = std::make_shared<QHash<QString, QImage>>();
    if (const auto scene = DictalineSceneCapture::sceneFrame(frames))
        if (const QImage picture = deps_.frameBuffer->screenshotImage(scene->id); !picture.isNull())
            pictures->insert(scene->id, picture);

    const QString sessionID = *activeTranscriptSessionID;
    const QString prefetchID = newUuidUpper();
    const std::optional<DictalineContext> context = materialSession.dictalineContextSnapshot;
    const std::optional<UserProfileSnapshot> profile = currentUserProfileSnapshot();
    const QList<QString> terms = deps_.dictionaryTerms ? deps_.dictionaryTerms(200) : QList<QString>();
    scenePrefetch.dictalineScenePrefetchID = prefetchID;
    scenePrefetch.dictalineScenePrefetchSessionID = sessionID;
    scenePrefetch.dictalineScenePrefetchInputs.reset();

    QPointer<RecordingStateManager> self(this);
    const auto stillCurrent = [self, sessionID, prefetchID] {
        return self && self->scenePrefetch.dictalineScenePrefetchSessionID == sessionID &&
               self->scenePrefetch.dictalineScenePrefetchID == prefetchID;
    };
    std::shared_ptr<DictalineOCRRecognizing> recognizer = deps_.sceneRecognizer;
    auto post = deps_.postScenePrefetch;
    const CancellationToken finish = scenePrefetch.dictalineSceneReadingFinish;
    const CancellationToken stop = scenePrefetch.dictalineSceneReadingStop;
    scenePrefetch.dictalineScenePrefetchTask =
        spawn([=](CancellationToken token) -> QCoro::Task<DictalineSceneCapture::SceneInputs> {
            // The recogniser works off the GUI thread; the task comes back here to touch the manager.
            // A cancelled prefetch (a newer turn's) stops its reading of the screen; the release
            // ends it with what it has read, which is what is posted and what the upload gets.
            auto read = readScene(frames, recognizer, std::move(*pictures), token, finish, stop);
            const DictalineSceneCapture::SceneInputs inputs = co_await std::move(read);
            if (stillCurrent()) self->scenePrefetch.dictalineScenePrefetchInputs = inputs;
            if (token.isCancelled() || !post) co_return inputs;

            const auto sceneContext = DictalineContext::make(context, inputs.screenOcrText, inputs.selectedText,
                                                             terms.isEmpty() ? std::nullopt : std::optional(terms));
            if (!DictalineSceneCapture::hasSceneText(sceneContext)) co_return inputs;
            DictalineScenePrefetchRequest request{sessionID, prefetchID, sceneContext, profile};
            auto child = spawn([self, post, request, stillCurrent](CancellationToken childToken) -> QCoro::Task<void> {
                try {
                    childToken.checkCancelled();
                    auto sent = post(request, childToken);
                    co_await std::move(sent);
                } catch (...) {
                    // A failed prefetch leaves the upload to read the scene itself.
                }
                if (stillCurrent()) self->scenePrefetch.dictalineScenePrefetchHTTPTask.reset();
            });
            if (stillCurrent())
                self->scenePrefetch.dictalineScenePrefetchHTTPTask = child;
            else
                child.cancel();
            co_return inputs;
        });
}

void RecordingStateManager::startLateSceneReading() {
    assertMainThread();
    if (scenePrefetch.dictalineScenePrefetchTask || scenePrefetch.dictalineLateSceneTask) return;
    const std::optional<DictalineFrame> scene = DictalineSceneCapture::sceneFrame(deps_.frameBuffer->frames());
    if (!scene || !scene->screenshotBase64 || scene->screenshotBase64->isEmpty()) return;
    QHash<QString, QImage> pictures;
    if (const QImage picture = deps_.frameBuffer->screenshotImage(scene->id); !picture.isNull())
        pictures.insert(scene->id, picture);
    scenePrefetch.dictalineLateSceneSessionID = *activeTranscriptSessionID;
    scenePrefetch.dictalineLateSceneFrameID = scene->id;
    // Later frames never come before this one in the choice of the scene frame.
    scenePrefetch.dictalineLateSceneTask =
        spawn([frames = QList<DictalineFrame>{*scene}, recognizer = deps_.sceneRecognizer, pictures,
               finish = scenePrefetch.dictalineSceneReadingFinish, stop = scenePrefetch.dictalineSceneReadingStop](
                  CancellationToken token) { return readScene(frames, recognizer, pictures, token, finish, stop); });
}

void RecordingStateManager::finishSceneReadings() {
    assertMainThread();
    scenePrefetch.dictalineSceneReadingFinish.cancel();
}

} // namespace ostrel
