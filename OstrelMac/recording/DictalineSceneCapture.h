#pragma once
// The scene a dictation turn was spoken over, for the backend: the selected text of one chosen
// screen frame and the text recognised in that frame's screenshot. The scene prefetch and the
// upload each capture them; either may run while the other does.
//
//   DictalineSceneCapture::SceneInputs inputs = co_await DictalineSceneCapture::captureInputs(frames, recognizer);

#include "backend/DictalineContext.h"
#include "backend/DictalineOCRRecognizing.h"
#include "dictation/DictalineFrame.h"
#include "recording/RecordingValueTypes.h"
#include "runtime/Executor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <QHash>
#include <QImage>
#include <QList>
#include <memory>
#include <optional>

namespace ostrel::DictalineSceneCapture {

// The first start frame with a screenshot, else the first start frame, else the first frame with
// a screenshot, else the first frame; none for no frames.
std::optional<DictalineFrame> sceneFrame(const QList<DictalineFrame>& frames);

// The characters of screen text the recogniser is asked for: the request keeps the first
// DictalineContext::screenOcrTextLimit of them, after trimming; the rest is never read.
inline constexpr qsizetype kSceneTextCharacters = DictalineContext::screenOcrTextLimit + 64;

// Never throws: bad Base64 or a failed recognition leave the screen text absent. Texts are
// trimmed; an empty one is absent. The screen text holds at least the start of the screenshot's
// text the request keeps, unless the reading was stopped. Cancelled (`token`), the recognition
// stops, and the text it had read by then is the screen text. Finished (`finish`), it reads no
// more and ends at once with the text read in order by then, while what was being read goes on
// for the next turn; finished before it began, no screen text is read. `pictures` holds, by
// frame id, the window pictures frames' screenshots were made from; the chosen frame's is read
// in place of its screenshot when there is one.
QCoro::Task<SceneInputs> captureInputs(QList<DictalineFrame> frames, DictalineOCRRecognizing& recognizer,
                                       CancellationToken token = {}, QHash<QString, QImage> pictures = {},
                                       CancellationToken finish = {});

// The trimmed text of one Base64 screenshot, read from a file of its own in the application's
// private temporary folder, removed afterwards; none when there is nothing to read. The file is
// decoded, written and removed on `files` (by default a pool), never on the calling thread. With
// `characters` of 0 or more, only the start of the text is asked for (recognizeLeadingText).
QCoro::Task<std::optional<QString>> recognizeScreenshot(QString base64, DictalineOCRRecognizing& recognizer,
                                                        std::shared_ptr<Executor> files = nullptr,
                                                        qsizetype characters = -1, CancellationToken token = {},
                                                        CancellationToken finish = {});

bool hasText(const SceneInputs& inputs);
bool hasSceneText(const std::optional<DictalineContext>& context);

} // namespace ostrel::DictalineSceneCapture
