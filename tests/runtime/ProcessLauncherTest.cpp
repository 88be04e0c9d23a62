#include "runtime/ProcessLauncher.h"
#include "runtime/Clock.h"
#include "runtime/LineFramer.h"
#include "runtime/ServiceRegistry.h"

#include "support/runtime/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>

using namespace ostrel;
using namespace std::chrono_literals;
using ostrel::test::waitUntil;

namespace {

QStringList texts(const QList<LineFramer::Item>& items) {
    QStringList out;
    for (const auto& i : items)
        out << (i.dropped() ? QStringLiteral("<dropped %1>").arg(i.droppedBytes) : QString::fromUtf8(i.line));
    return out;
}

// Records everything a launcher reports, in order.
struct Recorder {
    explicit Recorder(ProcessLauncher& p) {
        QObject::connect(&p, &ProcessLauncher::standardOutputLine, [this](const QString& l) { events << "out:" + l; });
        QObject::connect(&p, &ProcessLauncher::standardErrorLine, [this](const QString& l) { errLines << l; });
        QObject::connect(&p, &ProcessLauncher::lineDropped, [this](QProcess::ProcessChannel c, qsizetype n) {
            events << QStringLiteral("dropped:%1:%2").arg(c == QProcess::StandardOutput ? "out" : "err").arg(n);
        });
        QObject::connect(&p, &ProcessLauncher::exited, [this](const ProcessLauncher::ExitStatus& s) {
            status = s;
            events << "exit";
        });
    }
    bool waitExit() {
        return waitUntil([this] { return status.has_value(); }, 10s);
    }
    QStringList events;
    QStringList errLines;
    std::optional<ProcessLauncher::ExitStatus> status;
};

ProcessLauncher::LaunchOptions shell(const QString& script) {
    ProcessLauncher::LaunchOptions o;
    o.program = QStringLiteral("/bin/sh");
    o.arguments = {QStringLiteral("-c"), script};
    return o;
}

} // namespace

TEST(LineFramer, SplitsOnBytesWhereverTheChunksBreak) {
    const QByteArray stream = "abc\n\nd\xc3\xa9"
                              "f\ntail"; // "é" is two bytes
    const QStringList expected{"abc", "", "déf"};
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        LineFramer framer(1024);
        QList<LineFramer::Item> items = framer.feed(QByteArrayView(stream).first(cut));
        items += framer.feed(QByteArrayView(stream).sliced(cut));
        EXPECT_EQ(texts(items), expected);
        EXPECT_EQ(texts(framer.finish()), QStringList{"tail"});
        EXPECT_TRUE(framer.finish().isEmpty());
    }
}

TEST(LineFramer, CapsTheLineBuffer) {
    LineFramer framer(4);
    EXPECT_EQ(texts(framer.feed("1234\n12345\nok\n")), (QStringList{"1234", "<dropped 5>", "ok"}));
    // An over-long line spread over many reads is reported once, with its whole size.
    EXPECT_EQ(texts(framer.feed("abc")), QStringList{});
    EXPECT_EQ(texts(framer.feed("defg")), QStringList{});
    EXPECT_EQ(framer.buffered(), 0);
    EXPECT_EQ(texts(framer.feed("hi\nnext\n")), (QStringList{"<dropped 9>", "next"}));
    EXPECT_EQ(texts(framer.feed("toolong")), QStringList{});
    EXPECT_EQ(texts(framer.finish()), QStringList{"<dropped 7>"});
}

TEST(ProcessLauncher, FramesLinesAcrossReadsAndDeliversTheLastLineBeforeExit) {
    ProcessLauncher p;
    Recorder r(p);
    p.launch(shell(
        R"(printf 'ab'; sleep 0.1; printf 'c\nd\303'; sleep 0.1; printf '\251f\n\nla'; sleep 0.1; printf 'st'; exit 3)"));
    ASSERT_TRUE(r.waitExit());
    EXPECT_EQ(r.events, (QStringList{"out:abc", "out:déf", "out:", "out:last", "exit"}));
    EXPECT_EQ(r.status->exitCode, 3);
    EXPECT_EQ(r.status->signal, std::nullopt);
    EXPECT_FALSE(p.isRunning());
}

TEST(ProcessLauncher, WritesStandardInputAndCapsLongLines) {
    ProcessLauncher p;
    Recorder r(p);
    auto options = shell(R"(read line; echo "got $line"; head -c 5000 /dev/zero | tr '\0' x; printf '\nok\n')");
    options.maxLineBytes = 1000;
    p.launch(options);
    EXPECT_TRUE(p.write("ping\n"));
    ASSERT_TRUE(r.waitExit());
    EXPECT_EQ(r.events, (QStringList{"out:got ping", "dropped:out:5000", "out:ok", "exit"}));
    EXPECT_FALSE(p.write("late")); // no child any more
}

TEST(ProcessLauncher, DrainsAChattyStandardError) {
    ProcessLauncher p;
    Recorder r(p);
    auto options = shell(
        R"(i=0; while [ $i -lt 2000 ]; do echo "error line $i with some padding to make it longer" >&2; i=$((i+1)); done; echo done; echo last >&2)");
    options.standardErrorTailBytes = 100;
    p.launch(options);
    ASSERT_TRUE(r.waitExit());
    EXPECT_EQ(r.events, (QStringList{"out:done", "exit"}));
    EXPECT_EQ(r.errLines.size(), 2001);
    EXPECT_EQ(r.errLines.value(1999), "error line 1999 with some padding to make it longer");
    EXPECT_EQ(p.standardErrorTail().size(), 100);
    EXPECT_TRUE(p.standardErrorTail().endsWith("longer\nlast\n"));
}

TEST(ProcessLauncher, TerminateKillsAChildThatIgnoresSigterm) {
    ServiceRegistry::instance().install<Clock>(std::make_shared<SystemClock>()); // real time, on purpose
    ProcessLauncher p;
    Recorder r(p);
    // exec keeps the ignored disposition, so no orphaned sleep holds the pipes.
    p.launch(shell(R"(trap '' TERM; echo ready; exec sleep 30)"));
    ASSERT_TRUE(waitUntil([&] { return r.events.contains("out:ready"); }, 10s));
    QElapsedTimer elapsed;
    elapsed.start();
    p.terminate();
    p.terminate(); // keeps the first deadline
    ASSERT_TRUE(r.waitExit());
    const qint64 ms = elapsed.elapsed();
    EXPECT_EQ(r.status->signal, SIGKILL);
    EXPECT_EQ(r.status->exitCode, std::nullopt);
    EXPECT_GE(ms, 180);
    EXPECT_LT(ms, 3000);
}

TEST(ProcessLauncher, SigkillFollowsExactlyTheDelayOnTheClock) {
    struct ResetRegistry {
        ~ResetRegistry() { ServiceRegistry::instance().reset(); }
    } resetAfterwards;
    auto clock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(clock);
    ProcessLauncher p;
    Recorder r(p);
    p.launch(shell(R"(trap '' TERM; echo ready; exec sleep 30)"));
    ASSERT_TRUE(waitUntil([&] { return r.events.contains("out:ready"); }, 10s));
    p.terminate();
    clock->advance(199ms);
    EXPECT_FALSE(waitUntil([&] { return r.status.has_value(); }, 100ms)); // SIGTERM alone does nothing
    clock->advance(1ms);
    ASSERT_TRUE(r.waitExit());
    EXPECT_EQ(r.status->signal, SIGKILL);
}

TEST(ProcessLauncher, TerminateEndsACooperativeChildWithSigterm) {
    ProcessLauncher p;
    Recorder r(p);
    p.launch(shell(R"(echo ready; exec sleep 30)"));
    ASSERT_TRUE(waitUntil([&] { return r.events.contains("out:ready"); }, 10s));
    p.terminate();
    ASSERT_TRUE(r.waitExit());
    EXPECT_EQ(r.status->signal, SIGTERM);
}

TEST(ProcessLauncher, LaunchFailureThrowsAndDestructionKillsTheChild) {
    ProcessLauncher p;
    ProcessLauncher::LaunchOptions missing;
    missing.program = QStringLiteral("/nonexistent/program");
    EXPECT_THROW(p.launch(missing), ProcessLaunchError);
    qint64 pid = 0;
    {
        ProcessLauncher running;
        running.launch(shell("exec sleep 30"));
        pid = running.processId();
        ASSERT_GT(pid, 0);
        EXPECT_THROW(running.launch(shell("true")), ProcessLaunchError); // one child at a time
    }
    EXPECT_NE(::kill(pid_t(pid), 0), 0); // reaped, gone
}

namespace {

// Gone, or a zombie waiting for whoever adopted it.
bool isGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

} // namespace

TEST(ProcessLauncher, AChildLeadingItsOwnGroupTakesWhatItLeftRunningWithIt) {
    struct ResetRegistry {
        ~ResetRegistry() { ServiceRegistry::instance().reset(); }
    } resetAfterwards;
    auto clock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(clock);
    // A launcher script that exits on SIGTERM without passing it on, and its child ignores it.
    // Both traps are set before the lines the test waits for: a SIGTERM sent right after them
    // must meet the traps, however late the shell gets to run again.
    const QString script = QStringLiteral(R"(trap 'exit 0' TERM; (trap '' TERM; echo ignoring; exec sleep 30) & )"
                                          R"(echo "pid $!"; while :; do sleep 0.05; done)");
    auto grandchildOf = [](const Recorder& r) -> qint64 {
        if (!r.events.contains("out:ignoring")) return 0;
        for (const QString& e : r.events)
            if (e.startsWith("out:pid ")) return e.mid(8).toLongLong();
        return 0;
    };
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group ? "own group" : "shared group");
        ProcessLauncher p;
        Recorder r(p);
        ProcessLauncher::LaunchOptions options = shell(script);
        options.ownProcessGroup = group;
        p.launch(options);
        ASSERT_TRUE(waitUntil([&] { return grandchildOf(r) > 0; }, 10s));
        const qint64 grandchild = grandchildOf(r);
        p.terminate();
        ASSERT_TRUE(r.waitExit());
        EXPECT_EQ(r.status->exitCode, 0);
        EXPECT_FALSE(isGone(grandchild)) << "SIGTERM alone leaves it";
        clock->advance(ProcessLauncher::killDelay);
        EXPECT_EQ(waitUntil([&] { return isGone(grandchild); }, group ? 3000ms : 300ms), group);
        if (!group) ::kill(pid_t(grandchild), SIGKILL);
    }

    // Destroying the launcher ends the whole group too.
    qint64 grandchild = 0;
    {
        ProcessLauncher p;
        Recorder r(p);
        ProcessLauncher::LaunchOptions options = shell(script);
        options.ownProcessGroup = true;
        p.launch(options);
        ASSERT_TRUE(waitUntil([&] { return grandchildOf(r) > 0; }, 10s));
        grandchild = grandchildOf(r);
    }
    EXPECT_TRUE(waitUntil([&] { return isGone(grandchild); }, 3s));
}

TEST(ProcessLauncher, RunToCompletionCollectsOutputAndStatus) {
    const auto r = ProcessLauncher::runToCompletion(QStringLiteral("/bin/sh"), {"-c", "cat; echo err >&2; exit 3"}, 10s,
                                                    "hello\n");
    EXPECT_EQ(r.launchError, std::nullopt);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.standardOutput, "hello\n");
    EXPECT_EQ(r.standardError, "err\n");
    EXPECT_FALSE(r.timedOut);

    // Megabytes on both channels neither block the child nor the caller.
    const auto chatty = ProcessLauncher::runToCompletion(
        QStringLiteral("/bin/sh"), {"-c", "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; echo x"}, 20s);
    EXPECT_EQ(chatty.exitCode, 0);
    EXPECT_EQ(chatty.standardError.size(), 3000000);
    EXPECT_EQ(chatty.standardOutput.size(), 3000002);

    const auto missing = ProcessLauncher::runToCompletion(QStringLiteral("/nonexistent/program"), {}, 5s);
    EXPECT_TRUE(missing.launchError.has_value());
    EXPECT_EQ(missing.exitCode, std::nullopt);
}

TEST(ProcessLauncher, RunToCompletionKillsOnTimeOut) {
    QElapsedTimer elapsed;
    elapsed.start();
    const auto r =
        ProcessLauncher::runToCompletion(QStringLiteral("/bin/sh"), {"-c", "echo partial; exec sleep 30"}, 300ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.standardOutput, "partial\n");
    EXPECT_LT(elapsed.elapsed(), 5000);
}
