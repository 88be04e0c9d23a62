#include "delivery/PasteReceiptCoordinator.h"
#include "delivery/PreparedImageReceiptEvidence.h"
#include "delivery/TextInjector.h"

#include "platform/Pasteboard.h"
#include "runtime/UserDefaults.h"

#include "DeliveryTestSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::desktop;
using test::effectCount;
using test::finish;
using test::launchWithField;
using test::manualClock;
using R = TextInjector::InjectionResult;
using Result = TextInjector::DeliveryResult;

const auto kCancelled = PreparedInjectionInterruption::cancelled();

class ImageDeliveryTest : public ::testing::Test {
protected:
    QList<QUrl> images(int n) {
        QList<QUrl> out;
        for (int i = 0; i < n; ++i) {
            const QString path = dir.filePath(QStringLiteral("shot-%1.png").arg(i));
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(QColor(10 * i, 80, 160));
            EXPECT_TRUE(image.save(path));
            out << QUrl::fromLocalFile(path);
        }
        return out;
    }
    Result deliver(const QString& text, const QList<QUrl>& urls,
                   const TextInjector::Checkpoint& checkpoint = TextInjector::neverInterrupt(), bool direct = true) {
        return finish(injector.inject(text, urls, TextInjector::captureFocusSnapshot(), direct, false, checkpoint));
    }
    void settle() { manualClock().advance(std::chrono::seconds(3)); }
    void receipts(bool on) { UserDefaults::standard().setBool(TextInjector::receiptLayerKey, on); }

    QTemporaryDir dir;
    TextInjector injector;
};

TEST_F(ImageDeliveryTest, ATargetThatCannotTakeTextGetsNothing) {
    launchWithField("org.example.editor");
    FocusSnapshot snapshot = TextInjector::captureFocusSnapshot();
    snapshot.canInject = false;
    desktop().clearEffects();
    EXPECT_EQ(finish(injector.inject("text", images(1), snapshot, true, false, TextInjector::neverInterrupt())),
              Result{});
    EXPECT_TRUE(desktop().effects().filter("pasteboard").isEmpty());
}

TEST_F(ImageDeliveryTest, ATerminalGetsThePathsAsTextAndNoImage) {
    const auto t = launchWithField("com.apple.Terminal");
    const QList<QUrl> missing{QUrl::fromLocalFile("/nowhere/a.png"), QUrl::fromLocalFile("/nowhere/b.png")};
    const Result r = deliver("see these ", missing);
    EXPECT_EQ(r.textResult, R::clipboard);
    EXPECT_TRUE(r.imagePathFallbackUsed);
    EXPECT_EQ(r.imagePathCount, 2);
    EXPECT_EQ(r.imagesAttempted, 0);
    EXPECT_EQ(desktop().text(t.field), "see these\n\n[Images]\n/nowhere/a.png\n/nowhere/b.png");
    EXPECT_EQ(effectCount("paste image"), 0);
}

TEST_F(ImageDeliveryTest, ADocumentGetsTextThenEachImageAndTheClipboardBackAfterTwoSeconds) {
    const auto t = launchWithField("com.apple.Notes", "Note: ");
    desktop().acceptImages(t.field);
    desktop().userCopies("mine");
    const double start = Clock::shared().uptimeSeconds();
    const Result r = deliver("two shots", images(2));
    // Text paste 0.5 s, then per image the 1.2 s pause and 0.05 s settle.
    EXPECT_GE(Clock::shared().uptimeSeconds() - start, 0.5 + 2 * 1.25);
    EXPECT_EQ(r.textResult, R::clipboard);
    EXPECT_EQ(r.imagesExpected, 2);
    EXPECT_EQ(r.imagesAttempted, 2);
    EXPECT_EQ(r.imagesDispatched, 2);
    EXPECT_EQ(r.imagesSucceeded, 2);
    EXPECT_EQ(r.imagesWeaklyConsumed, 0);
    EXPECT_EQ(desktop().text(t.field), "Note: two shots\n\n"); // a line break before each image
    EXPECT_EQ(effectCount("paste image"), 2);
    manualClock().advance(Clock::fromSeconds(1.9));
    EXPECT_NE(desktop().pasteboardText(), "mine");
    manualClock().advance(Clock::fromSeconds(0.2));
    EXPECT_EQ(desktop().pasteboardText(), "mine");
}

TEST_F(ImageDeliveryTest, MissingFilesAreDroppedButCounted) {
    launchWithField("com.apple.Notes");
    desktop().userCopies("mine");
    const QList<QUrl> missing{QUrl::fromLocalFile("/nowhere/1.png"), QUrl::fromLocalFile("/nowhere/2.png"),
                              QUrl::fromLocalFile("/nowhere/3.png")};
    const Result r = deliver("text", missing);
    EXPECT_EQ(r.textResult, R::clipboard);
    EXPECT_EQ(r.imagesExpected, 3);
    EXPECT_EQ(r.imagesAttempted, 3);
    EXPECT_EQ(r.imagesDispatched, 0);
    manualClock().advance(Clock::fromSeconds(0.51));
    EXPECT_EQ(desktop().pasteboardText(), "mine");
}

TEST_F(ImageDeliveryTest, AChatCollectsUpToNineImagesAndSendsOnce) {
    const auto t = launchWithField("com.tencent.xinWeChat");
    desktop().acceptImages(t.field);
    desktop().clearEffects();
    const Result r = deliver("look", images(12));
    EXPECT_EQ(r.imagesAttempted, 9);
    EXPECT_EQ(r.imagesSucceeded, 9);
    EXPECT_EQ(effectCount("paste image"), 9);
    EXPECT_EQ(effectCount("key 36 down 20000 hid"), 1); // Shift+Return after the text
    EXPECT_EQ(effectCount("key 36 down 0 hid"), 1);     // one Return sends it all
}

TEST_F(ImageDeliveryTest, AChatWithNothingDeliveredSendsNothing) {
    launchWithField("com.tencent.xinWeChat");
    desktop().setPasteboardWritesFail(true);
    desktop().clearEffects();
    const Result r = deliver("", images(2));
    EXPECT_EQ(r.textResult, R::none);
    EXPECT_EQ(r.imagesAttempted, 2);
    EXPECT_EQ(r.imagesDispatched, 0);
    EXPECT_EQ(effectCount("key 36"), 0);
}

TEST_F(ImageDeliveryTest, RefusedTextIsTypedAndImagesAreStillTriedButNotOnAPreparedSurface) {
    const auto t = launchWithField("com.apple.Notes");
    desktop().setPasteboardWritesFail(true);
    const Result direct = deliver("typed", images(1));
    EXPECT_EQ(direct.textResult, R::cgevent);
    EXPECT_EQ(direct.imagesAttempted, 1);
    EXPECT_EQ(direct.imagesDispatched, 0);
    EXPECT_EQ(desktop().text(t.field), "typed\n");
    settle();
    const Result prepared = deliver("never typed", images(1), TextInjector::neverInterrupt(), false);
    EXPECT_EQ(prepared, Result{});
    EXPECT_EQ(desktop().text(t.field), "typed\n");
}

TEST_F(ImageDeliveryTest, AnInterruptionBeforeTheSecondImageRestoresAtOnce) {
    const auto t = launchWithField("com.apple.Notes");
    desktop().acceptImages(t.field);
    desktop().userCopies("mine");
    int attemptsSeen = 0;
    // Asked: text settle, before the line break, before image 1, inside image 1, then before
    // the second image's line break.
    const auto checkpoint = [&]() -> std::optional<PreparedInjectionInterruption> {
        return ++attemptsSeen == 5 ? std::optional(kCancelled) : std::nullopt;
    };
    const Result r = deliver("t", images(3), checkpoint);
    EXPECT_EQ(r.preparedInterruption, kCancelled);
    EXPECT_EQ(r.imagesAttempted, 1);
    EXPECT_EQ(r.imagesDispatched, 1);
    EXPECT_EQ(desktop().pasteboardText(), "mine");
}

TEST_F(ImageDeliveryTest, ReceiptsCountOnlyImagesTheTargetRead) {
    receipts(true);
    const auto t = launchWithField("com.apple.Notes");
    desktop().acceptImages(t.field);
    desktop().userCopies("mine");
    const Result read = deliver("", images(2));
    EXPECT_EQ(read.imagesDispatched, 2);
    EXPECT_EQ(read.imagesSucceeded, 0);
    EXPECT_EQ(read.imagesWeaklyConsumed, 2);
    EXPECT_EQ(read.imageReceiptWaitMilliseconds, 0); // the paste read it at once
    EXPECT_EQ(classifyImageReceipts(read.imagesAttempted, read.imagesDispatched, 0, read.imagesWeaklyConsumed),
              std::pair(PreparedImageReceiptEvidence::weak, PreparedImageReceiptCoverage::complete));
    manualClock().advance(Clock::fromSeconds(0.31));
    EXPECT_EQ(desktop().pasteboardText(), "mine");

    // A field that ignores the paste never asks for the data: no receipt, 1.5 s waited each.
    desktop().acceptImages(t.field, false);
    desktop().ignorePastes(t.field);
    const Result ignored = deliver("", images(2));
    EXPECT_EQ(ignored.imagesDispatched, 2);
    EXPECT_EQ(ignored.imagesWeaklyConsumed, 0);
    EXPECT_EQ(ignored.imageReceiptWaitMilliseconds, 3000);
    EXPECT_EQ(classifyImageReceipts(2, ignored.imagesDispatched, 0, ignored.imagesWeaklyConsumed).first,
              PreparedImageReceiptEvidence::dispatchOnly);
    manualClock().advance(Clock::fromSeconds(0.31));
    EXPECT_EQ(desktop().pasteboardText(), "mine");
}

TEST_F(ImageDeliveryTest, PromisedItemsCarryTheConcealedMarkerAndOnlyTheNewestEightAnswer) {
    PasteReceiptCoordinator coordinator;
    auto always = [] { return true; };
    auto ignore = [](qint64) {};
    const auto first = coordinator.writePromisedImage("tiff-0", std::nullopt, always, ignore);
    ASSERT_TRUE(first);
    const auto types = desktop().pasteboard().itemTypes().value();
    EXPECT_EQ(types, (QList<QStringList>{{PasteboardType::tiff, PasteboardType::concealed}}));
    for (int i = 1; i < 9; ++i) ASSERT_TRUE(coordinator.writePromisedImage("tiff", QByteArray("png"), always, ignore));
    EXPECT_FALSE(finish(coordinator.waitForReceipt(*first, 1.5)));
    EXPECT_EQ(coordinator.waitMilliseconds(), 0);
    EXPECT_FALSE(coordinator.writePromisedImage(
        "tiff", std::nullopt, [] { return false; }, ignore));
}

TEST_F(ImageDeliveryTest, AWaitOnTheGuiThreadSeesAReceiptServedThereAndAddsWhatItWaited) {
    PasteReceiptCoordinator coordinator;
    const auto handle = coordinator.writePromisedImage(
        "tiff", std::nullopt, [] { return true; }, [](qint64) {});
    ASSERT_TRUE(handle);
    // The target reads the data 0.3 s after the paste, through the GUI thread's event loop.
    test::at(0.3, [] { desktop().pasteboard().data(0, PasteboardType::tiff); });
    const double start = Clock::shared().uptimeSeconds();
    EXPECT_TRUE(finish(coordinator.waitForReceipt(*handle, 1.5)));
    EXPECT_NEAR(Clock::shared().uptimeSeconds() - start, 0.3, 0.021);
    EXPECT_NEAR(double(coordinator.waitMilliseconds()), 300, 21);
    // A second request (the other type, or the same again) keeps the first receipt; a new wait
    // on it answers at once.
    desktop().pasteboard().data(0, PasteboardType::tiff);
    EXPECT_TRUE(finish(coordinator.waitForReceipt(*handle, 1.5)));
    EXPECT_NEAR(double(coordinator.waitMilliseconds()), 300, 21);
}

} // namespace
} // namespace ostrel
