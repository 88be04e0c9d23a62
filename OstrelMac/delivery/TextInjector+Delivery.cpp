// A dictation result with images: the text first, then the images the way the target
// application's profile prescribes (one Command+V each, or collected in a chat composer and sent
// with one Return); terminals get the image paths as text.

#include "delivery/PasteReceiptCoordinator.h"
#include "delivery/TextInjector.h"
#include "delivery/TranscriptDeliveryRegistry.h"

#include "platform/InputEvents.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

namespace ostrel {

namespace {
constexpr quint16 kVKeyV = 9;
constexpr quint16 kVKeyReturn = 36;
constexpr double kReceiptTimeoutSeconds = 1.5;

bool receiptLayerOn() { return UserDefaults::standard().boolForKey(TextInjector::receiptLayerKey); }

std::optional<QByteArray> encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}
} // namespace

QString TextInjector::appendingImagePaths(const QString& text, const QList<QUrl>& imageURLs) {
    if (imageURLs.isEmpty()) return text;
    QStringList lines{imageURLs.size() == 1 ? QStringLiteral("[Image]") : QStringLiteral("[Images]")};
    for (const QUrl& url : imageURLs) lines << url.toLocalFile();
    const QString block = lines.join(QLatin1Char('\n'));
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    return trimmed.isEmpty() ? block : trimmed + QStringLiteral("\n\n") + block;
}

QCoro::Task<TextInjector::PasteOutcome> TextInjector::pasteDeliveryText(QString text, PasteboardRestoreContext context,
                                                                        Checkpoint checkpoint) {
    auto pasting = pasteOnce(std::move(text), std::move(context), std::move(checkpoint));
    PasteOutcome pasted = co_await pasting;
    if (pasted.result == InjectionResult::clipboard) {
        auto settling = pauseFor(0.45);
        co_await settling;
    }
    co_return pasted;
}

QCoro::Task<TextInjector::ImagePasteOutcome> TextInjector::pasteImage(QUrl url, PasteboardRestoreContext context,
                                                                      Checkpoint checkpoint) {
    const QImage image(url.toLocalFile());
    const auto tiff = image.isNull() ? std::nullopt : encoded(image, "tiff");
    if (!tiff) co_return ImagePasteOutcome{};
    const auto png = encoded(image, "png");
    const bool receipts = receiptLayerOn();
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    std::optional<PasteReceiptCoordinator::ReceiptHandle> handle;
    if (receipts) {
        std::lock_guard guard(PasteboardDeliverySessionCoordinator::shared().lock);
        handle = PasteReceiptCoordinator::shared().writePromisedImage(
            *tiff, png, [&] { return isPasteboardStillOwned(pasteboard, context); },
            [&](qint64 count) { noteInternalWrite(count, &context); });
        if (!handle) {
            restorePasteboard(context);
            co_return ImagePasteOutcome{};
        }
    } else {
        PasteboardItem item;
        item.setData(PasteboardType::tiff, *tiff);
        if (png) item.setData(PasteboardType::png, *png);
        if (!writeDeliveryItem(item, pasteboard, context)) {
            restorePasteboard(context);
            co_return ImagePasteOutcome{};
        }
    }
    auto settling = pauseFor(0.05);
    co_await settling;
    if (auto stop = checkpoint()) {
        restorePasteboard(context);
        co_return ImagePasteOutcome{false, false, false, stop};
    }
    if (!isPasteboardStillOwned(pasteboard, context) || !postKeys(kVKeyV, EventFlag::command)) {
        restorePasteboard(context);
        co_return ImagePasteOutcome{};
    }
    if (!receipts) co_return ImagePasteOutcome{true, true, false, std::nullopt};
    auto waiting = PasteReceiptCoordinator::shared().waitForReceipt(*handle, kReceiptTimeoutSeconds);
    const bool read = co_await waiting;
    co_return ImagePasteOutcome{false, true, read, std::nullopt};
}

QCoro::Task<TextInjector::DeliveryResult> TextInjector::inject(QString original, QList<QUrl> imageURLs,
                                                               FocusSnapshot snapshot, bool activateTarget,
                                                               bool allowComposerClick, Checkpoint checkpoint) {
    DeliveryResult r;
    if (!snapshot.canInject) co_return r;
    const QString text = applyDictionary(original);
    const qint64 urlCount = imageURLs.size();

    if (isTerminalBundleID(snapshot.targetAppBundleID)) {
        if (activateTarget) {
            auto activating = activateTargetApp(snapshot, allowComposerClick);
            co_await activating;
        }
        auto delivering =
            deliverCheckpointedText(appendingImagePaths(text, imageURLs), false, !activateTarget, checkpoint);
        const PreparedTextDeliveryResult delivered = co_await delivering;
        r.textResult = delivered.textResult;
        r.preparedInterruption = delivered.interruption;
        r.imagePathFallbackUsed = urlCount > 0;
        r.imagePathCount = urlCount;
        co_return r;
    }

    const auto row = TranscriptDeliveryRegistry::shared().profile(snapshot.targetAppBundleID);
    const TranscriptDeliveryProfile profile = row.value_or(
        TranscriptDeliveryProfile{snapshot.targetAppBundleID, TranscriptDeliveryProfile::ImagePasteMethod::cmdV,
                                  TranscriptDeliveryProfile::DeliveryOrder::textThenImage, 400, 0, 20});
    if (activateTarget) {
        auto activating = activateTargetApp(snapshot, allowComposerClick);
        co_await activating;
    }

    QList<QUrl> images;
    for (const QUrl& url : imageURLs)
        if (images.size() < profile.maxImagesPerPaste && QFileInfo::exists(url.toLocalFile())) images.append(url);

    const auto context = savePasteboard(activateTarget);
    if (!context) co_return r;
    PasteReceiptCoordinator& receipts = PasteReceiptCoordinator::shared();
    receipts.resetWaitMilliseconds();
    const bool receiptLayer = receiptLayerOn();
    double imagePause = receiptLayer ? 0.15 : double(profile.pasteDelayMs) / 1000;
    if (!receiptLayer && images.size() >= 2 && imagePause < 1.2) imagePause = 1.2;

    // Every early stop gives the pasteboard back before answering.
    auto stopWith = [&](const PreparedInjectionInterruption& stop) {
        restorePasteboard(*context);
        r.imageReceiptWaitMilliseconds = std::max<qint64>(0, receipts.waitMilliseconds());
        r.preparedInterruption = stop;
        return r;
    };

    if (!text.isEmpty()) {
        auto pasting = pasteDeliveryText(text, *context, checkpoint);
        const PasteOutcome pasted = co_await pasting;
        if (pasted.interruption) co_return stopWith(*pasted.interruption);
        if (pasted.chordCaught) {
            // Neither typed after it nor followed by images; the target may still be reading the
            // text of a paste that went in after all.
            auto restoring = restorePasteboardAfter(*context, 0.5, !activateTarget);
            co_await restoring;
            co_return DeliveryResult{};
        }
        InjectionResult result = pasted.result;
        if (result == InjectionResult::none) {
            if (auto again = checkpoint()) co_return stopWith(*again);
            bool typed = false;
            if (snapshot.targetAppPID >= 1 && activateTarget) {
                const quint64 caughtBefore = Platform::shared().inputEvents().postedKeysCaught();
                auto typing = typeUnicodeChunks(
                    text, typingChunkUnits, checkpoint, &typingPause,
                    [pid = snapshot.targetAppPID](const QString& chunk) { return postUnicodeChunk(chunk, pid); });
                const ChunkedTypingResult t = co_await typing;
                if (t.interruption) {
                    r.textResult = t.chunksPosted > 0 ? InjectionResult::cgevent : InjectionResult::none;
                    co_return stopWith(*t.interruption);
                }
                typed = t.completed;
                if (typed) {
                    auto checking = postedKeysWentIn(caughtBefore);
                    typed = co_await checking;
                }
            }
            if (!typed) {
                // No image goes in when the text could not.
                restorePasteboard(*context);
                co_return DeliveryResult{};
            }
            result = InjectionResult::cgevent;
        }
        r.textResult = result;
    }

    if (images.isEmpty()) {
        auto restoring = restorePasteboardAfter(*context, 0.5, !activateTarget);
        co_await restoring;
        r.imagesExpected = r.imagesAttempted = urlCount;
        co_return r;
    }

    auto pasteOne = [&](QUrl url) -> QCoro::Task<std::optional<PreparedInjectionInterruption>> {
        auto pausing = pauseFor(imagePause);
        co_await pausing;
        if (auto stop = checkpoint()) co_return stop;
        ++r.imagesAttempted;
        auto pasting = pasteImage(std::move(url), *context, checkpoint);
        const ImagePasteOutcome outcome = co_await pasting;
        if (outcome.dispatched) ++r.imagesDispatched;
        if (outcome.interruption) co_return outcome.interruption;
        if (outcome.succeeded) ++r.imagesSucceeded;
        if (outcome.receiptFired) ++r.imagesWeaklyConsumed;
        co_return std::nullopt;
    };

    if (activateTarget && profile.imagePasteMethod == TranscriptDeliveryProfile::ImagePasteMethod::batchThenEnter) {
        if (!text.isEmpty()) {
            if (auto stop = checkpoint()) co_return stopWith(*stop);
            postKeys(kVKeyReturn, EventFlag::shift); // a line break in the composer, not a send
        }
        for (const QUrl& url : images) {
            auto pasting = pasteOne(url);
            const auto stop = co_await pasting;
            if (stop) {
                r.imagesExpected = r.imagesAttempted;
                co_return stopWith(*stop);
            }
        }
        if (r.imagesSucceeded > 0 || r.textResult != InjectionResult::none) {
            auto confirming = pauseFor(double(profile.confirmDelayMs) / 1000);
            co_await confirming;
            if (auto stop = checkpoint()) {
                r.imagesExpected = r.imagesAttempted;
                co_return stopWith(*stop);
            }
            postKeys(kVKeyReturn, 0);
        }
    } else {
        for (qsizetype i = 0; i < images.size(); ++i) {
            if (!text.isEmpty() || i >= 1) {
                if (auto stop = checkpoint()) {
                    r.imagesExpected = r.imagesAttempted;
                    co_return stopWith(*stop);
                }
                if (snapshot.targetAppPID > 0 && activateTarget)
                    postUnicodeChunk(QStringLiteral("\n"), snapshot.targetAppPID);
            }
            auto pasting = pasteOne(images[i]);
            const auto stop = co_await pasting;
            if (stop) {
                r.imagesExpected = r.imagesAttempted;
                co_return stopWith(*stop);
            }
        }
    }

    const double restoreDelay = receiptLayer ? 0.3 : images.size() < 2 ? 0.5 : 2.0;
    auto restoring = restorePasteboardAfter(*context, restoreDelay, !activateTarget);
    co_await restoring;
    r.imagesExpected = r.imagesAttempted;
    r.imageReceiptWaitMilliseconds = std::max<qint64>(0, receipts.waitMilliseconds());
    co_return r;
}

} // namespace ostrel
