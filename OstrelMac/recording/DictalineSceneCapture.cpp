#include "recording/DictalineSceneCapture.h"

#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/FileUtilities.h"
#include "runtime/Text.h"

#include <QDir>

namespace ostrel::DictalineSceneCapture {

namespace {

bool hasScreenshot(const DictalineFrame& frame) { return frame.screenshotBase64 && !frame.screenshotBase64->isEmpty(); }

bool notEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

} // namespace

std::optional<DictalineFrame> sceneFrame(const QList<DictalineFrame>& frames) {
    const auto first = [&](const auto& matches) -> std::optional<DictalineFrame> {
        for (const DictalineFrame& frame : frames) {
            if (matches(frame)) return frame;
        }
        return std::nullopt;
    };
    const auto isStart = [](const DictalineFrame& f) { return f.reason == DictalineFrame::Reason::start; };
    if (auto frame = first([&](const DictalineFrame& f) { return isStart(f) && hasScreenshot(f); })) return frame;
    if (auto frame = first(isStart)) return frame;
    if (auto frame = first(hasScreenshot)) return frame;
    if (frames.empty()) return std::nullopt;
    return frames.front();
}

QCoro::Task<std::optional<QString>> recognizeScreenshot(QString base64, DictalineOCRRecognizing& recognizer) {
    const std::optional<QByteArray> bytes = decodeBase64Strict(base64);
    if (!bytes || bytes->isEmpty()) co_return std::nullopt;
    // A name of its own in the private temporary folder: the prefetch and the upload may both
    // be reading a screenshot of the same turn.
    const QString path =
        QDir(AppPaths::shared().temporary()).filePath(QStringLiteral("ostrel-scene-%1.jpg").arg(newUuidUpper()));
    if (AtomicFileWriter::tryWrite(path, *bytes)) co_return std::nullopt;
    std::optional<QString> text;
    try {
        QCoro::Task<QString> recognition = recognizer.recognizeText(path);
        const QString recognized = co_await recognition;
        text = trimmedNonEmpty(recognized);
    } catch (const std::exception&) {
        text = std::nullopt; // no screen text; the selected text still goes
    }
    removeItemQuietly(path);
    co_return text;
}

QCoro::Task<SceneInputs> captureInputs(QList<DictalineFrame> frames, DictalineOCRRecognizing& recognizer) {
    const std::optional<DictalineFrame> frame = sceneFrame(frames);
    if (!frame) co_return SceneInputs{};
    SceneInputs inputs;
    inputs.selectedText = trimmedNonEmpty(frame->selectedText);
    if (hasScreenshot(*frame)) {
        QCoro::Task<std::optional<QString>> recognition = recognizeScreenshot(*frame->screenshotBase64, recognizer);
        inputs.screenOcrText = co_await recognition;
    }
    co_return inputs;
}

bool hasText(const SceneInputs& inputs) { return notEmpty(inputs.screenOcrText) || notEmpty(inputs.selectedText); }

bool hasSceneText(const std::optional<DictalineContext>& context) {
    return context && (notEmpty(context->screenOcrText) || notEmpty(context->selectedText));
}

} // namespace ostrel::DictalineSceneCapture
