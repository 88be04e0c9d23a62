#include "delivery/TextInjector.h"

#include "platform/Pasteboard.h"
#include "runtime/Executor.h"

#include "DeliveryTestSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::at;
using test::desktop;
using test::effectCount;
using test::finish;
using test::launchWithField;
using test::manualClock;
using R = TextInjector::InjectionResult;
using Result = TextInjector::PreparedTextDeliveryResult;

const auto kCancelled = PreparedInjectionInterruption::cancelled();
const TextInjector::Pause noPause = []() -> QCoro::Task<void> { co_return; };

// The manual clock, counting the waits that would hold the calling thread.
class BlockCountingClock final : public Clock {
public:
    Duration uptime() const override { return inner.uptime(); }
    QDateTime now() const override { return inner.now(); }
    TimerHandle after(Duration d, QObject* context, std::function<void()> fn) override {
        return inner.after(d, context, std::move(fn));
    }
    TimerHandle every(Duration d, QObject* context, std::function<void()> fn) override {
        return inner.every(d, context, std::move(fn));
    }
    void blockFor(Duration d) override {
        ++blocked;
        inner.blockFor(d);
    }

    ManualClock inner;
    int blocked = 0;
};

class TextDeliveryTest : public ::testing::Test {
protected:
    // After the deferred restore.
    void settle() { manualClock().advance(std::chrono::seconds(1)); }
    TextInjector injector;
};

TEST_F(TextDeliveryTest, PastesAndGivesTheClipboardBackHalfASecondLater) {
    const auto t = launchWithField("org.example.editor", "Hi ");
    desktop().userCopies("the user's clipboard");
    EXPECT_EQ(finish(injector.injectText("there")), R::clipboard);
    EXPECT_EQ(desktop().text(t.field), "Hi there");
    EXPECT_EQ(desktop().pasteboardText(), "there"); // the restore is still pending
    manualClock().advance(Clock::fromSeconds(0.49));
    EXPECT_EQ(desktop().pasteboardText(), "there");
    manualClock().advance(Clock::fromSeconds(0.02));
    EXPECT_EQ(desktop().pasteboardText(), "the user's clipboard");
}

TEST_F(TextDeliveryTest, TheSettleIsAnAwaitedWaitOfItsOwnLength) {
    auto clock = std::make_shared<BlockCountingClock>();
    ServiceRegistry::instance().install<Clock>(clock);
    const auto t = launchWithField("org.example.editor");
    desktop().userCopies("mine");
    auto delivery = injector.injectText("there");
    // The text is on the pasteboard and the call has returned: the thread's loop runs meanwhile.
    EXPECT_FALSE(delivery.isReady());
    EXPECT_EQ(desktop().pasteboardText(), "there");
    bool ran = false;
    Executor::main()->post([&] { ran = true; });
    test::drainMain();
    EXPECT_TRUE(ran);
    // No Command+V before the settle's 50 ms have passed, then at once.
    clock->inner.advance(std::chrono::milliseconds(49));
    EXPECT_EQ(effectCount("key 9 down"), 0);
    clock->inner.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(effectCount("key 9 down"), 1);
    ASSERT_TRUE(delivery.isReady());
    EXPECT_EQ(test::await(std::move(delivery)), R::clipboard);
    EXPECT_EQ(desktop().text(t.field), "there");
    // The clipboard half a second after the paste.
    clock->inner.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(desktop().pasteboardText(), "there");
    clock->inner.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(desktop().pasteboardText(), "mine");
    EXPECT_EQ(clock->blocked, 0);
}

TEST_F(TextDeliveryTest, ActivationAsksBeforeEachWait) {
    const auto other = launchWithField("org.example.other");
    const auto t = launchWithField("org.example.editor");
    FocusSnapshot snapshot = TextInjector::captureFocusSnapshot();
    snapshot.selectedRangeLocation.reset(); // no caret to put back: the activation's own waits alone
    snapshot.selectedRangeLength.reset();
    const auto waited = [&](bool inFront) {
        const auto start = Clock::shared().uptime();
        EXPECT_EQ(finish(injector.activateTarget(snapshot)), inFront);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().uptime() - start).count();
    };
    // Already in front: no wait at all.
    EXPECT_EQ(waited(true), 0);
    // The desktop refuses the activation and the user comes back 120 ms in: seen at the next ask.
    desktop().activate(other.pid);
    desktop().setActivationRefused(true);
    at(0.12, [&] { desktop().activate(t.pid); });
    EXPECT_EQ(waited(true), 150);
    // Never in front: ten waits of 50 ms.
    desktop().activate(other.pid);
    EXPECT_EQ(waited(false), 500);
}

TEST_F(TextDeliveryTest, EmptyTextTouchesNothing) {
    launchWithField("org.example.editor");
    desktop().clearEffects();
    int asked = 0;
    const auto checkpoint = [&] {
        ++asked;
        return std::optional<PreparedInjectionInterruption>();
    };
    EXPECT_EQ(finish(injector.deliverCheckpointedText("", true, false, checkpoint)), Result{});
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(desktop().effects().isEmpty());
}

TEST_F(TextDeliveryTest, WhilePendingRestoreHoldsThePasteboardTheNextTextIsTyped) {
    const auto t = launchWithField("org.example.editor");
    desktop().userCopies("mine");
    ASSERT_EQ(finish(injector.injectText("one ")), R::clipboard);
    EXPECT_EQ(finish(injector.injectText("two")), R::cgevent);
    EXPECT_EQ(desktop().text(t.field), "one two");
    settle();
    EXPECT_EQ(desktop().pasteboardText(), "mine");
}

TEST_F(TextDeliveryTest, AFieldThatIgnoresPastesIsTypedIntoInChunksOnCodePoints) {
    const auto t = launchWithField("org.example.editor");
    desktop().ignorePastes(t.field);
    desktop().userCopies("mine");
    // 19 ASCII units then an emoji: a 20-unit cut would split its surrogate pair.
    const QString text = QString(19, QLatin1Char('a')) + QString::fromUtf8("😀") + QStringLiteral("tail");
    // The paste is ignored, not refused: the injector cannot see that and reports the paste.
    EXPECT_EQ(finish(injector.injectText(text)), R::clipboard);
    EXPECT_EQ(desktop().text(t.field), "");
    settle();
    EXPECT_EQ(desktop().pasteboardText(), "mine");

    // Typing is what such a field takes.
    desktop().clearEffects();
    EXPECT_EQ(finish(injector.typeText(text, TextInjector::neverInterrupt())).textResult, R::cgevent);
    EXPECT_EQ(desktop().text(t.field), text);
    EXPECT_EQ(effectCount("type "), 2);
}

TEST_F(TextDeliveryTest, ChunksAre20UnitsAndAskTheCheckpointBeforeEach) {
    QStringList posted;
    int asks = 0, pauses = 0;
    const auto r = finish(TextInjector::typeUnicodeChunks(
        QString(45, QLatin1Char('x')), 20,
        [&] {
            ++asks;
            return std::optional<PreparedInjectionInterruption>();
        },
        [&]() -> QCoro::Task<void> {
            ++pauses;
            co_return;
        },
        [&](const QString& chunk) {
            posted << chunk;
            return true;
        }));
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.chunksPosted, 3);
    EXPECT_EQ((QList<qsizetype>{posted[0].size(), posted[1].size(), posted[2].size()}), (QList<qsizetype>{20, 20, 5}));
    EXPECT_EQ(asks, 3);
    EXPECT_EQ(pauses, 2);

    const auto stopped = finish(TextInjector::typeUnicodeChunks(
        QString(45, QLatin1Char('x')), 20,
        [&, n = 0]() mutable { return ++n == 2 ? std::optional(kCancelled) : std::nullopt; }, noPause,
        [](const QString&) { return true; }));
    EXPECT_EQ(stopped, (TextInjector::ChunkedTypingResult{false, 1, 20, kCancelled}));

    // A chunk size below 1 counts as 1; a lone high surrogate at the end is kept whole.
    QStringList single;
    finish(TextInjector::typeUnicodeChunks(QString::fromUtf8("ab"), 0, TextInjector::neverInterrupt(), noPause,
                                           [&](const QString& c) {
                                               single << c;
                                               return true;
                                           }));
    EXPECT_EQ(single, (QStringList{"a", "b"}));
}

TEST_F(TextDeliveryTest, TheSystemWideFallbackResumesWhereTheProcessStopped) {
    const auto t = launchWithField("org.example.editor");
    desktop().failKeyPostsToProcess(t.pid, 2); // one chunk's down and up, then refused
    const QString text = QString(20, QLatin1Char('a')) + QString(20, QLatin1Char('b')) + QStringLiteral("c");
    EXPECT_EQ(finish(injector.typeText(text, TextInjector::neverInterrupt())).textResult, R::cgevent);
    EXPECT_EQ(desktop().text(t.field), text); // nothing twice
}

// A key the program typed that its tap's taking of a key caught on its way (X11 gives the whole
// keyboard to a taken key's press for a moment) reached no window: the typing is not reported
// in, with or without images after it. Typed whole, it is.
TEST_F(TextDeliveryTest, TypedTextAKeyOfWhichWasCaughtOnItsWayIsNotReportedIn) {
    const auto t = launchWithField("org.example.editor");
    desktop().setPasteboardWritesFail(true); // typed, not pasted
    const QString text = QString(20, QLatin1Char('a')) + QStringLiteral("b");
    struct Case {
        const char* route;
        std::function<R()> deliver;
    };
    const Case cases[] = {
        {"text", [&] { return finish(injector.injectText(text)); }},
        {"text and images",
         [&] {
             return finish(injector.inject(text, {QUrl::fromLocalFile(QStringLiteral("/nowhere/shot.png"))},
                                           TextInjector::captureFocusSnapshot(), true, false,
                                           TextInjector::neverInterrupt()))
                 .textResult;
         }},
    };
    QString typed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        desktop().catchPostedKeys(1); // the first chunk's key down
        EXPECT_EQ(c.deliver(), R::none);
        typed += QStringLiteral("b");
        EXPECT_EQ(desktop().text(t.field), typed);
        EXPECT_EQ(c.deliver(), R::cgevent);
        typed += text;
        EXPECT_TRUE(desktop().text(t.field).startsWith(typed)) << desktop().text(t.field).toStdString();
        typed = desktop().text(t.field);
        settle();
    }
}

// A small picture saved in the folder, for a delivery with an image behind its text; empty if it
// could not be saved.
QUrl savedPicture(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    return picture.save(path) ? QUrl::fromLocalFile(path) : QUrl();
}

// The same for the paste's chord: with a key of it caught, whether the text went in is not known
// (a caught modifier alone lets the paste through), so the delivery says it is not in and neither
// types it after nor pastes images behind it. The pasteboard comes back as after a paste, since
// the target may still read it. Nothing caught, the next delivery pastes.
TEST_F(TextDeliveryTest, APasteAKeyOfWhoseChordWasCaughtIsNotReportedInNorTypedAgain) {
    QTemporaryDir dir;
    const QUrl image = savedPicture(dir);
    ASSERT_FALSE(image.isEmpty());
    struct Case {
        const char* bundleID;
        bool withImage;
    };
    for (const Case c : {Case{"org.example.editor", false}, Case{"org.example.editor", true},
                         Case{"com.googlecode.iterm2", false}, Case{"com.googlecode.iterm2", true}}) {
        SCOPED_TRACE(std::string(c.bundleID) + (c.withImage ? " with an image" : ""));
        const auto t = launchWithField(QString::fromLatin1(c.bundleID));
        desktop().acceptImages(t.field);
        desktop().userCopies("the user's clipboard");
        const auto deliver = [&] {
            if (!c.withImage) return finish(injector.injectText("there"));
            return finish(injector.inject("there", {image}, TextInjector::captureFocusSnapshot(), true, false,
                                          TextInjector::neverInterrupt()))
                .textResult;
        };
        // A terminal gets the image's path as text; a field a line break before the image.
        const bool terminal = TextInjector::isTerminalBundleID(QString::fromLatin1(c.bundleID));
        const QString text = !c.withImage ? QStringLiteral("there")
                             : terminal   ? TextInjector::appendingImagePaths("there", {image})
                                          : QStringLiteral("there\n");
        desktop().clearEffects();
        desktop().catchPostedKeys(1); // the V's press
        EXPECT_EQ(deliver(), R::none);
        EXPECT_EQ(desktop().text(t.field), "");
        EXPECT_EQ(effectCount("key 9 down"), 1) << "pasted again, or an image behind it";
        EXPECT_EQ(effectCount("type "), 0);
        settle();
        EXPECT_EQ(desktop().pasteboardText(), "the user's clipboard");

        EXPECT_EQ(deliver(), R::clipboard);
        EXPECT_EQ(desktop().text(t.field), text);
        settle();
    }
}

// Where the desktop tells of fetches, keys that arrived are not yet text that arrived: a target
// that never fetched the text (it gave up waiting for it) has not got it. The delivery says so,
// neither types it after nor pastes images behind it, and gives the pasteboard back; a target
// that fetched it has it.
TEST_F(TextDeliveryTest, APasteTheTargetNeverFetchedIsNotReportedInNorTypedAgain) {
    QTemporaryDir dir;
    const QUrl image = savedPicture(dir);
    ASSERT_FALSE(image.isEmpty());
    for (const bool withImage : {false, true}) {
        SCOPED_TRACE(withImage ? "with an image" : "text only");
        const auto t = launchWithField("org.example.editor");
        desktop().acceptImages(t.field);
        desktop().userCopies("the user's clipboard");
        const auto deliver = [&] {
            if (!withImage) return finish(injector.injectText("there"));
            return finish(injector.inject("there", {image}, TextInjector::captureFocusSnapshot(), true, false,
                                          TextInjector::neverInterrupt()))
                .textResult;
        };
        desktop().clearEffects();
        desktop().tellPasteboardFetches(true, true);
        EXPECT_EQ(deliver(), R::none);
        EXPECT_EQ(desktop().text(t.field), "");
        EXPECT_EQ(effectCount("key 9 down"), 1) << "pasted again, or an image behind it";
        EXPECT_EQ(effectCount("type "), 0);
        settle();
        EXPECT_EQ(desktop().pasteboardText(), "the user's clipboard");

        desktop().tellPasteboardFetches(true, false);
        EXPECT_EQ(deliver(), R::clipboard);
        EXPECT_EQ(desktop().text(t.field), withImage ? "there\n" : "there");
        settle();
        desktop().tellPasteboardFetches(false);
    }
}

TEST_F(TextDeliveryTest, WithoutTrustTypingGoesSystemWide) {
    const auto t = launchWithField("org.example.editor");
    desktop().setTrusted(false);
    desktop().clearEffects();
    EXPECT_EQ(finish(injector.typeText("hello", TextInjector::neverInterrupt())).textResult, R::cgevent);
    EXPECT_EQ(desktop().text(t.field), "hello");
    EXPECT_EQ(effectCount("key 0 down 0 hid"), 1);
}

TEST_F(TextDeliveryTest, ATerminalIsPastedIntoButNeverTyped) {
    const auto t = launchWithField("com.googlecode.iterm2");
    desktop().pastesOnlyWithShift(t.field);
    desktop().setPasteboardWritesFail(true);
    EXPECT_EQ(finish(injector.injectText("ls")), R::none);
    EXPECT_EQ(desktop().text(t.field), "");
    desktop().setPasteboardWritesFail(false);
    EXPECT_EQ(finish(injector.injectText("ls")), R::clipboard);
    EXPECT_EQ(desktop().text(t.field), "ls");
    EXPECT_EQ(effectCount("key 9 down 120000"), 1); // Ctrl+Shift+V on this desktop
}

TEST_F(TextDeliveryTest, OnlyTerminalsGetShiftWithThePaste) {
    struct Case {
        const char* bundleID;
        const char* chord;
    };
    for (const Case c :
         {Case{"org.example.editor", "key 9 down 100000"}, Case{" Com.Apple.Terminal ", "key 9 down 120000"},
          Case{"io.alacritty", "key 9 down 120000"}}) {
        SCOPED_TRACE(c.bundleID);
        const auto t = launchWithField(QString::fromLatin1(c.bundleID));
        desktop().clearEffects();
        EXPECT_EQ(finish(injector.injectText("echo")), R::clipboard);
        EXPECT_EQ(desktop().text(t.field), "echo");
        EXPECT_EQ(effectCount(QString::fromLatin1(c.chord)), 1);
        settle();
    }
}

TEST_F(TextDeliveryTest, TheDictationsDeliveryStopsWhenAnotherApplicationComesToTheFront) {
    const auto other = launchWithField("org.example.other");
    const auto t = launchWithField("org.example.editor");
    const auto stolen =
        PreparedInjectionInterruption::preparedTarget(PreparedTargetValidationFailure::targetNotFrontmost);
    // While the text settles on the pasteboard, and between two typed chunks.
    desktop().userCopies("mine");
    at(0.02, [&] { desktop().activate(other.pid); });
    EXPECT_EQ(finish(injector.injectText("pasted")), R::none);
    EXPECT_EQ(desktop().pasteboardText(), "mine"); // given back at once
    EXPECT_EQ(effectCount("key 9 down"), 0);

    desktop().activate(t.pid);
    desktop().setPasteboardWritesFail(true);
    at(0.003, [&] { desktop().activate(other.pid); });
    const auto typed = finish(injector.deliverCheckpointedText(QString(30, QLatin1Char('x')), false, false,
                                                               TextInjector::whileFrontmostStays()));
    EXPECT_EQ(typed, (Result{R::cgevent, stolen}));
    EXPECT_EQ(desktop().text(t.field), QString(20, QLatin1Char('x')));
    EXPECT_EQ(desktop().text(other.field), "");
}

TEST_F(TextDeliveryTest, APreparedSurfaceIsRestoredBeforeTheReturnAndNeverTyped) {
    const auto t = launchWithField("org.example.editor");
    desktop().userCopies("mine");
    EXPECT_EQ(finish(injector.deliverCheckpointedText("x", false, true, TextInjector::neverInterrupt())).textResult,
              R::clipboard);
    EXPECT_EQ(desktop().pasteboardText(), "mine");
    desktop().setPasteboardWritesFail(true);
    EXPECT_EQ(finish(injector.deliverCheckpointedText("y", false, true, TextInjector::neverInterrupt())), Result{});
    EXPECT_EQ(desktop().text(t.field), "x");
}

TEST_F(TextDeliveryTest, ACheckpointStopsAtItsStepAndTheClipboardIsBackAtTheReturn) {
    const auto t = launchWithField("org.example.editor");
    desktop().userCopies("mine");
    auto interruptOn = [](int call) {
        return [call, n = 0]() mutable { return ++n == call ? std::optional(kCancelled) : std::nullopt; };
    };
    desktop().clearEffects();
    EXPECT_EQ(finish(injector.deliverCheckpointedText("x", false, false, interruptOn(1))),
              (Result{R::none, kCancelled}));
    EXPECT_TRUE(desktop().effects().filter("pasteboard").isEmpty());

    EXPECT_EQ(finish(injector.deliverCheckpointedText("x", false, false, interruptOn(2))),
              (Result{R::none, kCancelled}));
    EXPECT_EQ(desktop().pasteboardText(), "mine");
    EXPECT_EQ(effectCount("key 9"), 0);
    EXPECT_EQ(desktop().text(t.field), "");
}

TEST_F(TextDeliveryTest, APasteHookDecidesAlone) {
    launchWithField("org.example.editor");
    injector.clipboardTextPaste = [](const QString& text, bool prepared, const TextInjector::Checkpoint&) {
        EXPECT_EQ(text, "hooked");
        EXPECT_TRUE(prepared);
        return Result{R::cgevent, std::nullopt};
    };
    desktop().clearEffects();
    EXPECT_EQ(
        finish(injector.deliverCheckpointedText("hooked", false, true, TextInjector::neverInterrupt())).textResult,
        R::cgevent);
    EXPECT_TRUE(desktop().effects().isEmpty());
}

TEST_F(TextDeliveryTest, TheUserCopyingBeforeCommandVKeepsTheCopyAndTheTextIsTyped) {
    const auto t = launchWithField("org.example.editor");
    desktop().userCopies("mine");
    at(0.02, [] { desktop().userCopies("copied during the delivery"); });
    EXPECT_EQ(finish(injector.injectText("typed")), R::cgevent);
    EXPECT_EQ(desktop().text(t.field), "typed");
    settle();
    EXPECT_EQ(desktop().pasteboardText(), "copied during the delivery");
}

TEST_F(TextDeliveryTest, TheUserCopyingAfterThePasteKeepsTheCopy) {
    const auto t = launchWithField("org.example.editor");
    desktop().userCopies("mine");
    ASSERT_EQ(finish(injector.injectText("pasted")), R::clipboard);
    at(0.2, [] { desktop().userCopies("copied after"); });
    settle();
    EXPECT_EQ(desktop().text(t.field), "pasted");
    EXPECT_EQ(desktop().pasteboardText(), "copied after");
}

TEST_F(TextDeliveryTest, ActivationBringsTheSnapshotsApplicationBackWhenFocusWasStolen) {
    const auto target = launchWithField("org.example.editor");
    desktop().userCopies("mine");
    const FocusSnapshot snapshot = TextInjector::captureFocusSnapshot();
    const auto thief = launchWithField("org.example.chat");
    desktop().userMovesFocus(thief.field);
    finish(injector.activateTarget(snapshot));
    EXPECT_EQ(desktop().frontmost()->processIdentifier, target.pid);
    EXPECT_EQ(finish(injector.injectText("for the editor")), R::clipboard);
    EXPECT_EQ(desktop().text(target.field), "for the editor");
    EXPECT_EQ(desktop().text(thief.field), "");
    settle();
    EXPECT_EQ(desktop().pasteboardText(), "mine");
}

TEST_F(TextDeliveryTest, ActivationPutsBackACaretButNeverOverASelection) {
    const auto t = launchWithField("org.example.editor", "hello world");
    desktop().setAttribute(t.field, AXNames::selectedTextRange, AXRange{5, 0});
    const FocusSnapshot caret = TextInjector::captureFocusSnapshot();
    desktop().setAttribute(t.field, AXNames::selectedTextRange, AXRange{11, 0});
    finish(injector.activateTarget(caret));
    EXPECT_EQ(desktop().selection(t.field), (AXRange{5, 0}));

    desktop().setAttribute(t.field, AXNames::selectedTextRange, AXRange{0, 5});
    const FocusSnapshot selection = TextInjector::captureFocusSnapshot();
    desktop().setAttribute(t.field, AXNames::selectedTextRange, AXRange{11, 0});
    finish(injector.activateTarget(selection));
    EXPECT_EQ(desktop().selection(t.field), (AXRange{11, 0}));
}

TEST_F(TextDeliveryTest, TheComposerIsClickedOnlyWhenAllowedForAChatWithoutFocus) {
    SimDesktop& d = desktop();
    const qint64 pid = d.launch("com.tencent.xinWeChat", "WeChat");
    d.addWindow(pid, CGRect(100, 100, 1000, 800));
    const FocusSnapshot snapshot = TextInjector::captureFocusSnapshot();
    ASSERT_EQ(snapshot.detectionHit, "known-app-no-focus");
    d.clearEffects();
    finish(injector.activateTargetApp(snapshot, false));
    EXPECT_EQ(effectCount("mouse down"), 0);
    finish(injector.activateTargetApp(snapshot, true));
    EXPECT_EQ(d.effects().filter("mouse down 180,748 hid").size(), 1);
    EXPECT_EQ(d.pointer(), (CGPoint{180, 748}));
}

} // namespace
} // namespace ostrel
