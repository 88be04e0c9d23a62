// The scene prefetch of a dictation turn: the screen text of the frames captured at the start,
// read off the GUI thread and posted ahead so the transcription can refer to it by id.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineFrameBuffer.h"
#include "recording/DictalineSceneCapture.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QPointer>

namespace ostrel {

std::optional<UserProfileSnapshot> RecordingStateManager::currentUserProfileSnapshot() const {
    assertMainThread();
    return deps_.userProfileSnapshot ? deps_.userProfileSnapshot() : std::nullopt;
}

void RecordingStateManager::startScenePrefetch() {
    assertMainThread();
    cancelScenePrefetch();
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
    scenePrefetch.dictalineScenePrefetchTask =
        spawn([=](CancellationToken token) -> QCoro::Task<DictalineSceneCapture::SceneInputs> {
            // The recogniser works off the GUI thread; the task comes back here to touch the manager.
            // A cancelled prefetch (a newer turn's) stops its reading of the screen.
            auto read = DictalineSceneCapture::captureInputs(frames, *recognizer, token, std::move(*pictures));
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

} // namespace ostrel
