// Window keys, profiles and chains, the accessibility read, the script cache and the clipboard
// probe, on the simulated desktop and the manual clock.

#include "capture/SelectionStrategy.h"
#include "capture/SelectedTextReader.h"
#include "capture/SelectionStrategyRegistry.h"

#include "foundation/Sha256.h"
#include "platform/Pasteboard.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

// Lets the script runs started so far (`runs` in all) answer after `latency` of the clock. A run
// waits from the moment its thread starts it, so the clock moves on only once it sleeps, and
// not again until every run has ended (a loaded machine would otherwise age the answers).
void waitForSleepingRun(int runs) {
    ASSERT_TRUE(
        test::waitUntil([&] { return desktop().scriptsRun().size() >= runs && SimDesktop::waitingWorkerCount() > 0; }));
}

void finishRuns(int runs, std::chrono::milliseconds latency) {
    waitForSleepingRun(runs);
    clock().advance(latency);
    ASSERT_TRUE(test::waitUntil([] { return ScriptSelectionCache::inFlightCount() == 0; }));
    test::drainMain();
}

TEST(SelectionValuesTest, CanonicalWindowKeysAndSourceTexts) {
    const struct {
        std::optional<QString> key;
        std::optional<QString> canonical;
    } cases[] = {
        {u"Safari \u2014 Example page #42"_qs, u"Safari #42"_qs},
        {u"Safari \u2014 Another page #42"_qs, u"Safari #42"_qs},
        {u"Notes \u2014 A \u2014 B #7"_qs, u"Notes #7"_qs},
        {u"\u2014 Title #3"_qs, u"#3"_qs},
        {u"  Terminal \u2014 bash  "_qs, u"Terminal \u2014 bash"_qs},
        {u"Editor \u2014 x #3a"_qs, u"Editor \u2014 x #3a"_qs},
        {u"Safari #42"_qs, u"Safari #42"_qs},
        {u"   "_qs, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeSelectionText(c.key), c.canonical) << c.key.value_or("-").toStdString();
    EXPECT_FALSE(fromString<SelectionSource>(u"Clipboard"));
    EXPECT_EQ(fromString<SelectionSource>(u"clipboard"), SelectionSource::clipboard);
    EXPECT_EQ(toString(SelectionSource::browserJS), u"browser_js");
}

QStringList names(const QList<std::shared_ptr<SelectionStrategy>>& chain) {
    QStringList out;
    for (const auto& s : chain) out << s->name();
    return out;
}

TEST(SelectionStrategyRegistryTest, ProfilesAndChainsFollowTheTable) {
    const SelectionStrategyRegistry registry;
    ASSERT_EQ(AppProfile::builtInProfiles().size(), 18);
    const struct {
        std::optional<QString> bundleID;
        std::optional<QString> profile;
        double interval;
        QStringList chain;         // without the clipboard
        QStringList withClipboard; // with it requested
    } cases[] = {
        {u"com.google.Chrome"_qs, u"Chrome"_qs, 0.5, {"BrowserJS", "AX"}, {"BrowserJS", "AX", "Clipboard"}},
        {u"com.google.Chrome.canary"_qs, u"Chrome"_qs, 0.5, {"BrowserJS", "AX"}, {"BrowserJS", "AX", "Clipboard"}},
        {u"company.thebrowser.Browser"_qs, u"Arc"_qs, 0.5, {"BrowserJS", "AX"}, {"BrowserJS", "AX", "Clipboard"}},
        {u"com.apple.Safari"_qs, u"Safari"_qs, 0.5, {"AppScript", "AX"}, {"AppScript", "AX", "Clipboard"}},
        {u"com.microsoft.Word"_qs, u"Word"_qs, 0.5, {"AppScript", "AX"}, {"AppScript", "AX", "Clipboard"}},
        {u"org.mozilla.firefox"_qs, u"Firefox"_qs, 0.5, {"AX"}, {"AX", "Clipboard"}},
        {u"com.apple.TextEdit"_qs, u"TextEdit"_qs, 0, {"AX"}, {"AX", "Clipboard"}},
        {u"com.apple.mail"_qs, u"Apple Native"_qs, 0.5, {"AX"}, {"AX", "Clipboard"}},
        {u"com.apple.Terminal"_qs, u"Terminals"_qs, 0.2, {"AX"}, {"AX"}},
        {u"net.kovidgoyal.kitty"_qs, u"Terminals"_qs, 0.2, {"AX"}, {"AX"}},
        {u"com.tencent.xinWeChat"_qs, u"WeChat"_qs, 0, {"AX"}, {"AX", "Clipboard"}},
        {u"com.apple.finder"_qs, u"Finder"_qs, 0, {"AX"}, {"AX"}},
        {u"com.apple.Preview"_qs, u"Preview"_qs, 0.5, {"AX"}, {"AX"}},
        {u"com.apple.Photos"_qs, u"Photos"_qs, 0, {"AX"}, {"AX"}},
        {u"com.example.editor"_qs, std::nullopt, 0, {"AX"}, {"AX", "Clipboard"}},
        {std::nullopt, std::nullopt, 0, {"AX"}, {"AX", "Clipboard"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleID.value_or("none").toStdString());
        const auto profile = registry.profile(c.bundleID);
        EXPECT_EQ(profile ? std::optional(profile->name) : std::nullopt, c.profile);
        if (profile) {
            EXPECT_EQ(profile->pollingInterval, c.interval);
        }
        EXPECT_EQ(names(registry.strategyChain(c.bundleID, false)), c.chain);
        EXPECT_EQ(names(registry.strategyChain(c.bundleID, true)), c.withClipboard);
    }
    // A synthetic copy is Ctrl+C on this desktop: no terminal may get the clipboard probe.
    for (const char* terminal : {"xterm", "org.kde.konsole", "org.gnome.Terminal", "io.alacritty", "kitty", "foot",
                                 "com.gexperts.Tilix", "org.wezfurlong.wezterm"}) {
        const auto profile = registry.profile(QString::fromLatin1(terminal));
        ASSERT_TRUE(profile) << terminal;
        EXPECT_EQ(profile->name, u"Terminals") << terminal;
        EXPECT_FALSE(profile->clipboardAllowed) << terminal;
    }

    // Script strategies are new each time and carry their exact script; AX and Clipboard are shared.
    const auto word = registry.strategyChain(u"com.microsoft.Word"_qs, true);
    const auto again = registry.strategyChain(u"com.microsoft.Word"_qs, true);
    EXPECT_NE(word[0], again[0]);
    EXPECT_EQ(word[1], again[1]);
    EXPECT_EQ(word[2], again[2]);
    const auto* script = dynamic_cast<AppScriptSelectionStrategy*>(word[0].get());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->script().size(), 83);
    const auto safari = registry.strategyChain(u"com.apple.Safari"_qs, false);
    EXPECT_EQ(dynamic_cast<AppScriptSelectionStrategy*>(safari[0].get())->script().size(), 91);
}

TEST(SelectedRangeTest, StaleAndOverlongRangesAreCutSafely) {
    const QString value = QStringLiteral("0123456789");
    const struct {
        qint64 location, length;
        std::optional<QString> cut;
    } cases[] = {
        {5, 3, u"567"_qs},     {8, 10, u"89"_qs},
        {-2, 3, u"012"_qs},    {10, 3, std::nullopt}, // at the end: a range left behind by an edit selects nothing
        {25, 3, std::nullopt},                        // past the end: never the first characters of the value
        {3, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(textForSelectedRange(value, c.location, c.length), c.cut) << c.location;
}

class SelectionStrategyTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = desktop().launch(u"com.example.editor"_qs, u"Editor"_qs);
        window = desktop().addWindow(app, CGRect(0, 0, 400, 300), u"Doc"_qs);
        field = desktop().addTextField(desktop().windowElement(window), CGRect(10, 10, 200, 20),
                                       u"\U0001F600e\u0301 picked words"_qs);
        desktop().focus(field);
        ScriptSelectionCache::reset();
        ScriptSelectionCache::setRequestContext(0, u"Editor #1"_qs);
    }
    qint64 app = 0;
    quint32 window = 0;
    SimElementId field = 0;
};

TEST_F(SelectionStrategyTest, AccessibilityReadsTheSelectionOrCutsItsRangeInInterfaceUnits) {
    AXSelectionStrategy ax;
    // After an emoji (two UTF-16 units) and a combining mark, the range still names the words.
    desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{5, 6});
    EXPECT_EQ(ax.capture(qint32(app), u"com.example.editor"_qs, u"Editor"_qs), u"picked"_qs);
    EXPECT_EQ(desktop().messagingTimeout(desktop().applicationElement(app)), kSelectionMessagingTimeout);

    // Without a selected text attribute the range is cut out of the value.
    desktop().failCalls(field, AXError::noValue, AXNames::selectedText);
    EXPECT_EQ(ax.capture(qint32(app), u"com.example.editor"_qs, u"Editor"_qs), u"picked"_qs);
    desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{40, 3});
    EXPECT_FALSE(ax.capture(qint32(app), u"com.example.editor"_qs, u"Editor"_qs));
}

TEST_F(SelectionStrategyTest, ScriptCacheRunsOncePerKeyServesForASecondAndDropsStaleOwners) {
    const AutomationResult found{AutomationResult::Status::succeeded, u"from the page"_qs, {}};
    desktop().setScriptAnswer(AutomationPurpose::browserSelection, found, {}, 100ms);
    BrowserJSSelectionStrategy browser(u"Google Chrome"_qs);
    const qint32 pid = qint32(app);
    const auto capture = [&] { return browser.capture(pid, u"com.google.Chrome"_qs, u"Chrome"_qs); };

    // The first captures answer nothing and start one run only.
    EXPECT_FALSE(capture());
    EXPECT_FALSE(capture());
    EXPECT_EQ(ScriptSelectionCache::inFlightCount(), 1);
    bool waited = false;
    ScriptSelectionCache::waitForInFlight(5s, [&] { waited = true; });
    finishRuns(1, 100ms);
    EXPECT_TRUE(test::waitUntil([&] { return waited; }));
    EXPECT_EQ(desktop().scriptsRun().size(), 1);

    // Fresh: served without a run; ageing: served and refreshed.
    EXPECT_EQ(capture(), u"from the page"_qs);
    EXPECT_EQ(ScriptSelectionCache::inFlightCount(), 0);
    clock().advance(300ms);
    EXPECT_EQ(capture(), u"from the page"_qs);
    EXPECT_EQ(ScriptSelectionCache::inFlightCount(), 1);

    // A run whose owner changed meanwhile stores nothing and is counted; the old answer ages out.
    const quint64 dropped = ScriptSelectionCache::droppedResultCount();
    ScriptSelectionCache::invalidateOwner();
    finishRuns(2, 100ms);
    EXPECT_EQ(ScriptSelectionCache::droppedResultCount(), dropped + 1);
    clock().advance(700ms);
    EXPECT_FALSE(capture());
    finishRuns(3, 100ms);

    // After a reset the old generation's entry is not served.
    EXPECT_EQ(capture(), u"from the page"_qs);
    ScriptSelectionCache::reset();
    EXPECT_FALSE(capture());
    finishRuns(4, 100ms);
}

TEST_F(SelectionStrategyTest, WaitingWithNothingInFlightOrAHungScriptCallsBackOnce) {
    int calls = 0;
    ScriptSelectionCache::waitForInFlight(1s, [&] { ++calls; });
    test::drainMain();
    EXPECT_EQ(calls, 1);

    desktop().setScriptAnswer(AutomationPurpose::selectedText,
                              {AutomationResult::Status::succeeded, u"missing value"_qs, {}}, {}, 2s);
    AppScriptSelectionStrategy word(u"tell application id \"com.microsoft.Word\" to get selection"_qs);
    EXPECT_FALSE(word.capture(qint32(app), u"com.microsoft.Word"_qs, u"Word"_qs));
    ScriptSelectionCache::waitForInFlight(1s, [&] { ++calls; });
    waitForSleepingRun(1);
    clock().advance(1s);
    test::drainMain();
    EXPECT_EQ(calls, 2);
    finishRuns(1, 1000ms);
    EXPECT_EQ(calls, 2);
    // Word's "missing value" is no selection.
    EXPECT_FALSE(word.capture(qint32(app), u"com.microsoft.Word"_qs, u"Word"_qs));
    const auto entry =
        ScriptSelectionCache::entry({qint32(app), u"appscript:"_qs + sha256Hex(word.script()), u"Editor #1"_qs});
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->text);
}

TEST_F(SelectionStrategyTest, ClipboardProbePutsBackEveryTypeTheUserHadCopied) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    PasteboardItem copied;
    copied.setData(PasteboardType::png, png);
    copied.setData(PasteboardType::rtf, QByteArray("{\\rtf1 bold}"));
    copied.setString(u"plain"_qs);
    desktop().userCopies(QList<PasteboardItem>{copied});

    Pasteboard& pasteboard = desktop().pasteboard();
    ClipboardSelectionStrategy probe;
    probe.diagnosticCopyAction = [&] { return pasteboard.setString(u"the selection"_qs); };
    std::optional<QString> result;
    bool done = false;
    probe.captureAsync(qint32(app), u"com.example.editor"_qs, u"Editor"_qs, [&](std::optional<QString> text) {
        result = text;
        done = true;
    });
    EXPECT_FALSE(done); // the settle is a timer, not a wait on this thread
    clock().advance(200ms);
    ASSERT_TRUE(done);
    EXPECT_EQ(result, u"the selection"_qs);
    EXPECT_EQ(pasteboard.data(0, PasteboardType::png), png);
    EXPECT_EQ(pasteboard.data(0, PasteboardType::rtf), QByteArray("{\\rtf1 bold}"));
    EXPECT_EQ(pasteboard.string(), u"plain"_qs);
    EXPECT_EQ(probe.lastProbeMutationChangeCount(), pasteboard.changeCount());

    // Another writer after the copy keeps its content.
    probe.diagnosticCopyAction = [&] {
        pasteboard.setString(u"copied"_qs);
        desktop().userCopies(u"the user's own copy"_qs);
        return true;
    };
    EXPECT_EQ(probe.capture(qint32(app), u"com.example.editor"_qs, u"Editor"_qs), u"the user's own copy"_qs);
    EXPECT_EQ(pasteboard.string(), u"the user's own copy"_qs);

    // A copy that cannot be made puts everything back; a target behind another program is left alone.
    desktop().userCopies(QList<PasteboardItem>{copied});
    probe.diagnosticCopyAction = [] { return false; };
    EXPECT_FALSE(probe.capture(qint32(app), u"com.example.editor"_qs, u"Editor"_qs));
    EXPECT_EQ(pasteboard.data(0, PasteboardType::png), png);
    const qint64 before = pasteboard.changeCount();
    const qint64 other = desktop().launch(u"com.example.other"_qs, u"Other"_qs);
    Q_UNUSED(other);
    EXPECT_FALSE(probe.capture(qint32(app), u"com.example.editor"_qs, u"Editor"_qs));
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_FALSE(probe.lastProbeMutationChangeCount());
}

TEST_F(SelectionStrategyTest, ReaderStopsAtTheFirstWayThatFindsText) {
    SelectedTextReader reader;
    desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{5, 6});
    EXPECT_EQ(test::await(reader.read(qint32(app))), u"picked"_qs);
    EXPECT_TRUE(desktop().scriptsRun().isEmpty());

    // A browser without an accessible selection: the second script answers when the first misses.
    const qint64 chrome = desktop().launch(u"com.google.Chrome.canary"_qs, u"Chrome"_qs);
    desktop().setScriptAnswer(AutomationPurpose::browserSelection,
                              {AutomationResult::Status::succeeded, u"missing value"_qs, {}});
    auto read = reader.read(qint32(chrome));
    EXPECT_EQ(test::await(std::move(read)), u"missing value"_qs);
    ASSERT_EQ(desktop().scriptsRun().size(), 1);
    EXPECT_TRUE(desktop().scriptsRun()[0].source.startsWith(u"tell application \"Google Chrome\""));

    // No application there: the accessibility attempt only, no script, no copy.
    const auto scripts = desktop().scriptsRun().size();
    EXPECT_FALSE(test::await(reader.read(99999)));
    EXPECT_EQ(desktop().scriptsRun().size(), scripts);
}

} // namespace
} // namespace ostrel
