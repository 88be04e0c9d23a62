// Terminal windows listed for the picker, and prompts pasted into them on the simulated desktop.

#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "promptbuilder/TerminalPasteAdapter.h"
#include "promptbuilder/WindowEnumerator.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using Kind = ItemDeliveryStatus::Kind;

namespace {

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

Screen screen(quint32 number, const CGRect& frame) { return Screen{number, frame, frame, 1, QString()}; }

QStringList names(const QList<TargetInstance>& list) {
    QStringList out;
    for (const auto& t : list) out << t.displayName;
    return out;
}

TEST(WindowEnumeratorTest, TerminalWindowsAreNamedPlacedAndTheAgentsComeFirst) {
    desktop().setScreens({screen(1, CGRect(0, 0, 1000, 1000)), screen(2, CGRect(1000, 0, 1000, 1000))});
    const qint64 terminal = desktop().launch("com.apple.Terminal", "Terminal");
    const qint64 kitty = desktop().launch("net.kovidgoyal.kitty", "kitty", false);
    const qint64 editor = desktop().launch("com.example.editor", "Editor", false);
    desktop().addWindow(terminal, CGRect(10, 10, 1600, 1000), "zsh \u2014 80\u00D724");
    desktop().addWindow(terminal, CGRect(1700, 900, 200, 90), "claude \u2014 120\u00D740");
    desktop().addWindow(terminal, CGRect(0, 0, 99, 400), "too narrow");
    desktop().addWindow(terminal, CGRect(0, 0, 400, 400), "panel", 3);
    desktop().addWindow(kitty, CGRect(400, 400, 200, 200), "");
    desktop().addWindow(editor, CGRect(0, 0, 500, 500), "notes");

    const QList<TargetInstance> list = WindowEnumerator::terminalInstances("Claude");
    EXPECT_EQ(names(list), QStringList({"Terminal: claude (2nd Screen Bottom-Right)", "Terminal: zsh (Main Right)",
                                        "kitty (Main Center)"}));
    ASSERT_EQ(list.size(), 3);
    EXPECT_TRUE(list[0].isActive);
    EXPECT_FALSE(list[2].isActive);
    EXPECT_EQ(list[1].bundleID, "com.apple.Terminal");
    EXPECT_EQ(list[1].id, QString::number(*list[1].windowID));
    ASSERT_TRUE(list[1].thumbnail);
    EXPECT_EQ(list[1].thumbnail->size(), QSize(320, 200));
    EXPECT_EQ(list[0].thumbnail->size(), QSize(200, 90)); // never enlarged

    // One terminal window: no place in its name; one screen: no screen label.
    desktop().setScreens({screen(1, CGRect(0, 0, 1000, 1000))});
    EXPECT_EQ(WindowEnumerator::positionDescription(CGRect(5000, 5000, 10, 10)), "Bottom-Right");
    desktop().quit(kitty);
    desktop().closeWindow(*list[0].windowID);
    EXPECT_EQ(names(WindowEnumerator::terminalInstances("codex")), QStringList({"Terminal: zsh"}));
}

TEST(WindowEnumeratorTest, LinuxTerminalsAreKnownByTheirDesktopFileIdOrWindowClass) {
    const char* terminals[][2] = {
        {"org.gnome.Terminal", "GNOME Terminal"},
        {"org.kde.konsole", "Konsole"},
        {"xfce4-terminal", "Xfce Terminal"},
        {"com.gexperts.Tilix", "Tilix"},
        {"Terminator", "Terminator"},
        {"kitty", "kitty"},
        {"Alacritty", "Alacritty"},
        {"org.wezfurlong.wezterm", "WezTerm"},
        {"XTerm", "XTerm"},
        {"debian-uxterm", "UXTerm"},
    };
    QStringList expected;
    for (const auto& [id, name] : terminals) {
        const qint64 pid = desktop().launch(id, name, false);
        desktop().addWindow(pid, CGRect(0, 0, 500, 300), "shell");
        expected << QString(name) + ": shell";
    }
    desktop().addWindow(desktop().launch("org.gnome.TextEditor", "Text Editor", false), CGRect(0, 0, 500, 300),
                        "shell");
    QStringList listed;
    for (const TargetInstance& t : WindowEnumerator::terminalInstances("claude"))
        listed << t.displayName.section(" (", 0, 0);
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
}

TEST(WindowEnumeratorTest, PositionsFollowTheThirdsOfTheWindowsScreen) {
    desktop().setScreens({screen(1, CGRect(0, 0, 900, 900)), screen(2, CGRect(900, 0, 900, 900))});
    const char* rows[3][3] = {
        {"Top-Left", "Top", "Top-Right"}, {"Left", "Center", "Right"}, {"Bottom-Left", "Bottom", "Bottom-Right"}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            // A small window centred in the cell of the second screen.
            const CGRect frame(900 + 150 + column * 300 - 5, 150 + row * 300 - 5, 10, 10);
            EXPECT_EQ(WindowEnumerator::positionDescription(frame), QString("2nd Screen ") + rows[row][column]);
        }
    desktop().setScreens(
        {screen(1, CGRect(0, 0, 900, 900)), screen(2, CGRect(900, 0, 900, 900)), screen(3, CGRect(1800, 0, 900, 900))});
    EXPECT_EQ(WindowEnumerator::positionDescription(CGRect(2500, 800, 10, 10)), "Screen 3 Bottom-Right");
    EXPECT_EQ(WindowEnumerator::positionDescription(CGRect(440, 440, 20, 20)), "Main Center");
}

TEST(WindowEnumeratorTest, RaisingFindsTheWindowByNumberAndRestoresItFirst) {
    const qint64 terminal = desktop().launch("com.apple.Terminal", "Terminal");
    const quint32 first = desktop().addWindow(terminal, CGRect(0, 0, 300, 300), "one");
    desktop().addWindow(terminal, CGRect(0, 0, 300, 300), "two");
    const SimElementId element = desktop().windowElement(first);
    desktop().setAttribute(element, "AXMinimized", true);
    desktop().setSettable(element, "AXMinimized", true);
    desktop().clearEffects();

    WindowEnumerator::raiseWindow(qint32(terminal), first, "[ClaudeCode]");
    EXPECT_EQ(desktop().attribute(element, "AXMinimized"), AXValue(false));
    EXPECT_EQ(Platform::shared().windowServer().windowList(WindowListOption::all)->first().number, first);

    desktop().clearEffects();
    WindowEnumerator::raiseWindow(qint32(terminal), 9999, "[Codex]");
    EXPECT_TRUE(desktop().effects().filter("raise").isEmpty());
}

class TerminalPasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        terminal = desktop().launch("com.apple.Terminal", "Terminal", false);
        window = desktop().addWindow(terminal, CGRect(0, 0, 600, 400), "claude");
        field = desktop().addTextField(desktop().windowElement(window), CGRect(0, 0, 600, 400));
        desktop().focus(field);
        desktop().launch("com.example.editor", "Editor");
    }
    DeliveryPayload payload(const QString& text) {
        DeliveryPayload p;
        p.promptText = text;
        p.target = PromptTarget::all()[1];
        TargetInstance t;
        t.id = QString::number(window);
        t.displayName = "Terminal: claude";
        t.pid = qint32(terminal);
        t.windowID = window;
        p.targetInstance = t;
        return p;
    }
    // Starts a delivery; it waits on the clock between its keys.
    std::shared_ptr<std::optional<DeliveryResult>> start(TerminalPasteAdapter& adapter, DeliveryPayload p) {
        auto out = std::make_shared<std::optional<DeliveryResult>>();
        auto runner = [](QCoro::Task<DeliveryResult> task,
                         std::shared_ptr<std::optional<DeliveryResult>> o) -> QCoro::Task<void> {
            o->emplace(co_await std::move(task));
        };
        tasks.push_back(runner(adapter.deliver(std::move(p)), out));
        return out;
    }
    DeliveryResult finish(const std::shared_ptr<std::optional<DeliveryResult>>& out) {
        for (int i = 0; i < 100 && !out->has_value(); ++i) clock().advance(100ms);
        return out->value_or(DeliveryResult::failure("never finished"));
    }
    qint64 terminal = 0;
    quint32 window = 0;
    SimElementId field = 0;
    std::vector<QCoro::Task<void>> tasks;
};

TEST_F(TerminalPasteTest, TheClaudePromptIsPastedAndSubmittedWithItsMaterialsAccountedFor) {
    DeliveryPayload p = payload("Fix it");
    PromptMaterial bare;
    bare.name = "nothing";
    PromptMaterial file;
    file.id = "res_001";
    file.name = "main.c";
    file.fileURL = QUrl::fromLocalFile(test::testRoot() + "/main.c");
    PromptMaterial page;
    page.name = "docs";
    page.sourceType = "url";
    page.openURL = "https://d.io";
    PromptMaterial picked;
    picked.name = "log";
    picked.selectedTextFull = QList<QString>{"boom"};
    p.materials = {bare, file, page, picked};

    ClaudeCodeAdapter adapter;
    const DeliveryResult result = finish(start(adapter, p));
    ASSERT_TRUE(std::holds_alternative<DeliveryResult::PartialSuccess>(result.value));
    EXPECT_EQ(result.summary()->message, "Prompt sent to Terminal: claude");
    QList<Kind> kinds;
    for (const auto& i : result.summary()->items) kinds << i.status.kind;
    EXPECT_EQ(kinds, QList<Kind>({Kind::sent, Kind::sent, Kind::inlinedInPrompt, Kind::inlinedInPrompt,
                                  Kind::needsManualAction}));
    EXPECT_EQ(result.summary()->items.last().detail, "No file path available");
    const QString expected =
        "Fix it\n\nReference URL: https://d.io\n\n[File \u2014 log]\nboom\n\n@" + test::testRoot() + "/main.c";
    EXPECT_EQ(Platform::shared().pasteboard().string(), expected);
    EXPECT_EQ(desktop().text(field), expected);
    EXPECT_EQ(desktop().frontmost()->processIdentifier, terminal);
    EXPECT_FALSE(adapter.isDelivering());
}

TEST_F(TerminalPasteTest, ASecondPasteIsRefusedAndAGoneTerminalStillGetsThePromptCopied) {
    ClaudeCodeAdapter adapter;
    auto first = start(adapter, payload("first"));
    ASSERT_TRUE(adapter.isDelivering());
    const auto second = start(adapter, payload("second"));
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->failureReason(), "A delivery to this terminal is already in progress");
    EXPECT_EQ(Platform::shared().pasteboard().string(), "first");
    EXPECT_TRUE(std::holds_alternative<DeliveryResult::Success>(finish(first).value));

    DeliveryPayload none = payload("x");
    none.targetInstance.reset();
    EXPECT_EQ(finish(start(adapter, none)).failureReason(),
              "No target window selected \u2014 please pick a Claude Code window first");

    desktop().quit(terminal);
    CodexTerminalAdapter codex;
    const DeliveryResult gone = finish(start(codex, payload("after")));
    ASSERT_TRUE(std::holds_alternative<DeliveryResult::PartialSuccess>(gone.value));
    EXPECT_EQ(gone.summary()->message,
              "Prompt copied to clipboard \u2014 switch to Codex terminal and press Ctrl+Shift+V");
    EXPECT_EQ(gone.summary()->items.size(), 1);
    EXPECT_EQ(Platform::shared().pasteboard().string(), "after");
}

TEST_F(TerminalPasteTest, XtermGetsThePromptAsItsPrimarySelectionAndShiftInsert) {
    const qint64 xterm = desktop().launch("XTerm", "XTerm", false);
    const quint32 xtermWindow = desktop().addWindow(xterm, CGRect(0, 0, 600, 400), "codex");
    DeliveryPayload p = payload("Fix it");
    p.targetInstance->pid = qint32(xterm);
    p.targetInstance->windowID = xtermWindow;
    desktop().clearEffects();
    CodexTerminalAdapter codex;
    EXPECT_TRUE(std::holds_alternative<DeliveryResult::Success>(finish(start(codex, p)).value));
    const QStringList effects = desktop().effects();
    EXPECT_TRUE(effects.contains("primary Fix it")) << effects.join('\n').toStdString();
    EXPECT_TRUE(effects.contains("key 114 down 20000 hid")) << effects.join('\n').toStdString();
    EXPECT_TRUE(effects.filter(QRegularExpression("^key 9 ")).isEmpty());
    EXPECT_EQ(Platform::shared().pasteboard().string(), "Fix it"); // the clipboard holds it too
}

TEST(TerminalPasteTextTest, DelaysAndTextsDifferBetweenClaudeCodeAndCodex) {
    ClaudeCodeAdapter claude;
    const struct {
        int length;
        double delay;
    } delays[] = {{499, 0.5}, {500, 1.0}, {4999, 1.0}, {5000, 2.0}, {19999, 2.0}, {20000, 3.0}};
    for (const auto& d : delays) EXPECT_EQ(claude.enterDelay(QString(d.length, 'a')), d.delay) << d.length;
    EXPECT_EQ(CodexTerminalAdapter().enterDelay("a"), 0.8);

    DeliveryPayload p;
    p.promptText = "ignored";
    p.buildResult = T4BuildResult{};
    p.buildResult->finalPrompt = "Go";
    for (const char* name : {"a.c", "b.c"}) {
        PromptMaterial m;
        m.id = name;
        m.name = name;
        m.fileURL = QUrl::fromLocalFile(QString("/src/") + name);
        p.materials << m;
    }
    EXPECT_EQ(CodexTerminalAdapter().composePromptText(p), "Go\n\n/src/a.c\n/src/b.c");
    EXPECT_EQ(claude.composePromptText(p), "Go\n\n@/src/a.c @/src/b.c");
}

} // namespace
