// The real program asked to quit in the states a user reaches without a backend, on a private X
// server and a private PulseAudio: each quit ends with exit status 0, nothing on standard error,
// the key tap torn down in the log and no static destructor run by the exit (the libraries'
// teardown, Qt Multimedia's audio server client among it, which can abort), and a start that
// meets a quit runs once the quitting copy has gone.

#include "platform/linux/X11Desktop.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/platform/PrivatePulseAudio.h"
#include "support/recording/WavFile.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace ostrel::test {
namespace {

constexpr quint16 kRightControl = 62; // a fresh install's dictation hotkey

// The program on a data root of its own; a copy started again on the same root finds it.
class Program {
public:
    Program(const QTemporaryDir& root, QProcessEnvironment env) : root_(root.path()) {
        QDir().mkpath(root_ + "/run");
        QFile::setPermissions(root_ + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_DATA_HOME", root_ + "/data");
        env.insert("XDG_CONFIG_HOME", root_ + "/config");
        env.insert("XDG_CACHE_HOME", root_ + "/cache");
        env.insert("XDG_RUNTIME_DIR", root_ + "/run");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("OSTREL_CI", "1");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        // Under the sanitizers the desktop's keyboard library trips the strict string checks
        // inside Qt's start-up, and what is left at the end is left on purpose.
        env.insert("ASAN_OPTIONS", "detect_leaks=0:strict_string_checks=0");
        // A sanitizer's runtime must come first: no preload there.
        if (!underSanitizer()) {
            env.insert("LD_PRELOAD", helperProgram(OSTREL_EXIT_RECORDER));
            env.insert("OSTREL_EXIT_RECORD", root_ + "/exit-record");
        }
        process_.setProcessEnvironment(env);
    }
    ~Program() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGCONT);
        process_.kill();
        process_.waitForFinished(5000);
    }

    bool start(const QStringList& arguments = {}) {
        process_.start(helperProgram(OSTREL_PROGRAM), arguments);
        if (!process_.waitForStarted(5000)) return false;
        pid_ = process_.processId();
        return true;
    }
    void signal(int number) const { ::kill(pid_t(process_.processId()), number); }
    qint64 processId() const { return process_.processId(); }

    // The day's log of every copy on this root.
    QByteArray log() const {
        QByteArray all;
        for (const QFileInfo& file : QDir(root_ + "/data/Ostrel/logs").entryInfoList({"*.log"}, QDir::Files)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly)) all += f.readAll();
        }
        return all;
    }
    int count(const QByteArray& text) const { return int(log().count(text)); }
    // A sanitized program on a loaded machine can take half a minute to launch.
    bool waitFor(const QByteArray& text, int times = 1, int timeoutMs = 60000) const {
        return waitUntil([&] { return count(text) >= times; }, timeoutMs);
    }

    // Sends `number` and waits for the end: the exit status, or -1 when it did not end or crashed.
    int quitWith(int number) {
        signal(number);
        return waitForEnd();
    }
    int waitForEnd() {
        // Far past the 2 s a quit takes: a hang, not a slow machine, fails here.
        if (!process_.waitForFinished(30000)) {
            ADD_FAILURE() << "the program did not end";
            return -1;
        }
        if (process_.exitStatus() != QProcess::NormalExit) return -1;
        return process_.exitCode();
    }
    QByteArray standardError() { return process_.readAllStandardError(); }
    // Whether the exit of this copy ran the static destructors.
    bool ranStaticDestructors() const {
        QFile record(root_ + "/exit-record");
        return record.open(QIODevice::ReadOnly) && record.readAll().split('\n').contains(QByteArray::number(pid_));
    }
    // For a failed wait: whether the program still runs, or how it ended and what it said.
    std::string describe() {
        if (process_.state() == QProcess::Running) return "the program still runs";
        return "the program ended (" +
               std::string(process_.exitStatus() == QProcess::NormalExit ? "status " : "crashed, ") +
               std::to_string(process_.exitCode()) + "): " + process_.readAllStandardError().toStdString();
    }
    bool isRunning() const { return process_.state() == QProcess::Running; }

private:
    QString root_;
    QProcess process_;
    qint64 pid_ = 0;
};

class Quit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& session = PrivateDesktopSession::shared();
        if (!session.start(PrivateDesktopSession::xServer))
            failure_ = "no private X server: " + session.failure().toStdString();
        pulse_ = PrivatePulseAudio::start().release();
    }
    static void TearDownTestSuite() {
        delete pulse_;
        pulse_ = nullptr;
    }
    void SetUp() override {
        if (!failure_.empty()) GTEST_SKIP() << failure_;
        if (!pulse_->isRunning()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse_->failure().toStdString();
        ASSERT_TRUE(root_.isValid());
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = PrivateDesktopSession::shared().environment();
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("AT_SPI_BUS_ADDRESS");
        pulse_->addTo(env);
        return env;
    }
    static bool suspendMicrophone(bool on) {
        return pulse_->pactl({"suspend-source", "microphone", on ? "1" : "0"}).has_value();
    }
    // The audio server lists a record stream of the program's: its microphone start has reached
    // the server (and, with the source suspended, is held there).
    static bool recordStreamListed(const Program& program) {
        const auto outputs = pulse_->pactl({"list", "source-outputs"});
        return outputs && outputs->contains(QStringLiteral("application.process.id = \"%1\"").arg(program.processId()));
    }
    // Quits with `number` and expects the clean end.
    static void expectCleanQuit(Program& program, int number) {
        EXPECT_EQ(program.quitWith(number), 0);
        EXPECT_EQ(program.standardError().toStdString(), "");
        EXPECT_GE(program.count("\"torn_down\""), 1) << program.log().toStdString();
        EXPECT_FALSE(program.ranStaticDestructors());
    }

    QTemporaryDir root_;
    static inline PrivatePulseAudio* pulse_ = nullptr;
    static inline std::string failure_;
};

// A suspended source holds the start-up microphone start inside the audio server for as long as
// it stays suspended; a quit meanwhile still ends cleanly, by a signal of either kind.
TEST_F(Quit, AMicrophoneStartTheAudioServerHoldsDoesNotHoldUpTheQuit) {
    ASSERT_TRUE(suspendMicrophone(true));
    const auto resume = qScopeGuard([] { suspendMicrophone(false); });
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
        QTemporaryDir root;
        Program program(root, environment());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitFor("\"app_launched\"")) << program.describe();
        ASSERT_TRUE(program.waitFor("\"installed\"")) << program.log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return recordStreamListed(program); }, 60000)) << program.log().toStdString();
        expectCleanQuit(program, number);
    }
}

// The kernel's own record of the process: it catches SIGTERM, so its code has begun.
static bool catchesSigterm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A signal during the launch and while the microphone warm-up starts and stops, counted from the
// moment the program catches signals: before it, while the shared libraries load, no program's
// code runs and the signal's default action ends it, however long that takes on a loaded
// machine. tools/quit-sweep.sh sweeps the whole first second from the start itself.
TEST_F(Quit, ASignalEarlyInTheStartEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized program takes seconds to load: the steps would all fall before its code runs";
#endif
    for (const int delayMs : {0, 100, 250, 450, 700}) {
        SCOPED_TRACE(delayMs);
        QTemporaryDir root;
        Program program(root, environment());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(waitUntil([&] { return catchesSigterm(program.processId()); }, 60000));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        EXPECT_EQ(program.quitWith(SIGTERM), 0);
        EXPECT_EQ(program.standardError().toStdString(), "");
        EXPECT_FALSE(program.ranStaticDestructors());
    }
}

// The whole sweep, by hand through tools/quit-sweep.sh: a SIGTERM at every 50 ms step of the
// first second after the start, OSTREL_QUIT_SWEEP_REPEATS times each (20 unless set); prints how
// the starts ended and the longest quit.
TEST_F(Quit, DISABLED_SweepSignalsOverTheFirstSecond) {
    const int repeats = qEnvironmentVariableIsSet("OSTREL_QUIT_SWEEP_REPEATS")
                            ? qEnvironmentVariableIntValue("OSTREL_QUIT_SWEEP_REPEATS")
                            : 20;
    int clean = 0, failed = 0;
    double longest = 0, total = 0;
    for (int delayMs = 0; delayMs <= 1000; delayMs += 50) {
        for (int i = 0; i < repeats; ++i) {
            QTemporaryDir root;
            Program program(root, environment());
            ASSERT_TRUE(program.start());
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            const auto asked = std::chrono::steady_clock::now();
            const int status = program.quitWith(SIGTERM);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            const QByteArray error = program.standardError();
            longest = std::max(longest, took);
            total += took;
            if (status == 0 && error.isEmpty() && took < 2.0) {
                ++clean;
            } else {
                ++failed;
                ADD_FAILURE() << "at " << delayMs << " ms: status " << status << " after " << took << " s, "
                              << error.toStdString();
            }
        }
        std::printf("%4d ms: %d starts, %d clean so far, longest quit %.3f s\n", delayMs, repeats, clean, longest);
        std::fflush(stdout);
    }
    std::printf("%d clean, %d not, mean quit %.3f s, longest %.3f s\n", clean, failed, total / (clean + failed),
                longest);
}

// The quitting copy is held (stopped) with its quit asked for while a later start hands it its
// arguments: both are then before its loop at once. It refuses, and the later start runs as soon
// as it has gone: a third start is handed to it.
TEST_F(Quit, AStartDuringAQuitRunsOnceTheQuittingCopyHasGone) {
    Program first(root_, environment());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitFor("\"app_launched\"")) << first.describe();
    first.signal(SIGSTOP);
    first.signal(SIGTERM);
    Program second(root_, environment());
    ASSERT_TRUE(second.start());
    // Time for the later start to connect and send its arguments, which the kernel holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    first.signal(SIGCONT);
    EXPECT_EQ(first.waitForEnd(), 0);
    EXPECT_EQ(first.standardError(), QByteArray());

    ASSERT_TRUE(second.waitFor("\"app_launched\"", 2)) << second.standardError().toStdString();
    ASSERT_TRUE(second.isRunning()) << second.standardError().toStdString();
    Program third(root_, environment());
    ASSERT_TRUE(third.start({"ostrel://settings"}));
    EXPECT_EQ(third.waitForEnd(), 0) << third.standardError().toStdString();
    EXPECT_EQ(second.count("\"app_launched\""), 2);
    ASSERT_TRUE(second.waitFor("\"installed\""));
    expectCleanQuit(second, SIGTERM);
}

// A quit right after a turn's release, while it is processing, with every Qt warning fatal.
TEST_F(Quit, ATurnProcessingEndsCleanlyOnASignalWithWarningsFatal) {
    PrivateDesktopClients clients = PrivateDesktopClients::join();
    if (!clients.failure.empty()) GTEST_SKIP() << clients.failure;
    const QString sentence = speechFixture(48000);
    ASSERT_FALSE(sentence.isEmpty());
    for (const int afterReleaseMs : {10, 60, 150}) {
        SCOPED_TRACE(afterReleaseMs);
        QTemporaryDir root;
        QProcessEnvironment env = environment();
        env.insert("QT_FATAL_WARNINGS", "1");
        Program program(root, env);
        pulse_->settleMicrophone();
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitFor("\"installed\"")) << program.log().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the warm-up
        ASSERT_TRUE(clients.x11->postKey(kRightControl, true, 0));
        ASSERT_TRUE(program.waitFor("\"recording_started\"")) << program.log().toStdString();
        ASSERT_TRUE(pulse_->play(sentence));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(clients.x11->postKey(kRightControl, false, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(afterReleaseMs));
        expectCleanQuit(program, SIGTERM);
    }
}

} // namespace
} // namespace ostrel::test
