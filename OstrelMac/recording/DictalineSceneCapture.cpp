#include "recording/DictalineSceneCapture.h"

#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Error.h"
#include "runtime/FileUtilities.h"
#include "runtime/GlobalQueues.h"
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

QCoro::Task<std::optional<QString>> recognizeScreenshot(QString base64, DictalineOCRRecognizing& recognizer,
                                                        std::shared_ptr<Executor> files, qsizetype characters,
                                                        CancellationToken token, CancellationToken finish) {
    if (!files) files = GlobalQueues::utility().executor();
    // The caller is the GUI thread at a turn's press: the picture is decoded and written, and
    // the private temporary folder made, on `files`. The file is only for the recogniser to read
    // by its path and is removed after, so it is not synced. A name of its own: the prefetch and
    // the upload may both be reading a screenshot of the same turn.
    auto write = [base64]() -> std::optional<QString> {
        const std::optional<QByteArray> bytes = decodeBase64Strict(base64);
        if (!bytes || bytes->isEmpty()) return std::nullopt;
        const QString path =
            QDir(AppPaths::shared().temporary()).filePath(QStringLiteral("ostrel-scene-%1.jpg").arg(newUuidUpper()));
        if (AtomicFileWriter::tryWrite(path, *bytes, 0600, AtomicFileWriter::Durability::scratch)) return std::nullopt;
        return path;
    };
    std::optional<QString> path;
    try {
        auto written = runOn(files, write);
        path = co_await std::move(written);
    } catch (const CancellationError&) {
        co_return std::nullopt; // the queue is gone: the process is ending
    }
    if (!path) co_return std::nullopt;
    std::optional<QString> text;
    try {
        QCoro::Task<QString> recognition = characters < 0
                                               ? recognizer.recognizeText(*path)
                                               : recognizer.recognizeLeadingText(*path, characters, token, finish);
        const QString recognized = co_await recognition;
        text = trimmedNonEmpty(recognized);
    } catch (const std::exception&) {
        text = std::nullopt; // no screen text; the selected text still goes
    }
    auto remove = [file = *path] { removeItemQuietly(file); };
    try {
        auto removed = runOn(files, remove);
        co_await std::move(removed);
    } catch (const CancellationError&) {
        removeItemQuietly(*path);
    }
    co_return text;
}

QCoro::Task<SceneInputs> captureInputs(QList<DictalineFrame> frames, DictalineOCRRecognizing& recognizer,
                                       CancellationToken token, QHash<QString, QImage> pictures,
                                       CancellationToken finish) {
    const std::optional<DictalineFrame> frame = sceneFrame(frames);
    if (!frame) co_return SceneInputs{};
    SceneInputs inputs;
    inputs.selectedText = trimmedNonEmpty(frame->selectedText);
    const QImage picture = hasScreenshot(*frame) ? pictures.value(frame->id) : QImage();
    pictures.clear(); // a window's picture may be large: only the one read is kept while it is read
    if (finish.isCancelled()) co_return inputs; // too late to read anything: the turn goes without
    if (!picture.isNull()) {
        try {
            QCoro::Task<QString> recognition =
                recognizer.recognizeLeadingImage(picture, kSceneTextCharacters, token, finish);
            const QString recognized = co_await recognition;
            inputs.screenOcrText = trimmedNonEmpty(recognized);
        } catch (const std::exception&) {
            inputs.screenOcrText = std::nullopt; // no screen text; the selected text still goes
        }
    } else if (hasScreenshot(*frame)) {
        QCoro::Task<std::optional<QString>> recognition =
            recognizeScreenshot(*frame->screenshotBase64, recognizer, nullptr, kSceneTextCharacters, token, finish);
        inputs.screenOcrText = co_await recognition;
    }
    co_return inputs;
}

bool hasText(const SceneInputs& inputs) { return notEmpty(inputs.screenOcrText) || notEmpty(inputs.selectedText); }

bool hasSceneText(const std::optional<DictalineContext>& context) {
    return context && (notEmpty(context->screenOcrText) || notEmpty(context->selectedText));
}

} // namespace ostrel::DictalineSceneCapture
