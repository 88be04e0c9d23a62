// What Quick Answers leave resident in the real program, not a check but a measure (run by
// tools/qa-memory.sh): the program itself, signed in to a local fake backend, on a private X
// server, accessibility bus and PulseAudio, with an xterm in front whose window every question
// captures. Each question is the Quick Answer hotkey (Alt+1) held while the microphone hears a
// sentence; its answer's window is closed by its close button. After ten questions that warm the
// caches, and again after the rest, it waits past the release of the kept pictures and the
// heap's trim, and prints the program's resident memory and its history's size on disk.

#include "RealProgramSupport.h"
#include "platform/Accessibility.h"
#include "platform/InputEvents.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Desktop.h"
#include "support/backend/FakeBackend.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/platform/PrivatePulseAudio.h"
#include "support/recording/WavFile.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace ostrel::test {
namespace {

constexpr quint16 kOne = 18; // "1", with Alt the Quick Answer hotkey of a fresh install
const QString kQuestion = QStringLiteral("What does this window say?");

// Kilobytes of a /proc/<pid>/status line ("VmRSS", "RssAnon").
qint64 statusKB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field) && line.size() > qsizetype(qstrlen(field)) && line[qstrlen(field)] == ':')
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The page faults (minor) and the CPU milliseconds (user and system) the process has taken.
std::pair<qint64, qint64> faultsAndCpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {-1, -1};
    const QByteArray fields = stat.readAll();
    // After the name in parentheses: state is field 3, minflt 10, utime 14, stime 15.
    const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = sysconf(_SC_CLK_TCK);
    return {rest.value(7).toLongLong(), (rest.value(11).toLongLong() + rest.value(12).toLongLong()) * 1000 / ticks};
}

// Bytes of the files under `folder`.
qint64 bytesUnder(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) total += QFileInfo(it.next()).size();
    return total;
}

// Runs the loop for `ms` real milliseconds.
void pause(int ms) {
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

struct Found {
    AXElement element;
    CGRect bounds;
};

std::optional<CGRect> boundsOf(Accessibility& ax, const AXElement& element) {
    const auto position = ax.copyAttributeValue(element, AXNames::position).value.point();
    const auto size = ax.copyAttributeValue(element, AXNames::size).value.size();
    if (!position || !size) return std::nullopt;
    return CGRect(position->x, position->y, size->width, size->height);
}

// The buttons under `element`, depth first.
void buttonsUnder(Accessibility& ax, const AXElement& element, QList<Found>& out, int depth = 0) {
    if (depth > 30) return;
    if (ax.copyAttributeValue(element, AXNames::role).value.string() == QStringLiteral("AXButton"))
        if (const auto bounds = boundsOf(ax, element)) out.append({element, *bounds});
    const AXValue children = ax.copyAttributeValue(element, AXNames::children).value;
    if (!children.array()) return;
    for (const AXValue& child : *children.array())
        if (const auto e = child.element()) buttonsUnder(ax, *e, out, depth + 1);
}

class RealProgramQuickAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        clients_ = PrivateDesktopClients::join();
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
        pulse_ = PrivatePulseAudio::start();
        if (!pulse_->isRunning()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse_->failure().toStdString();
        sentence_ = speechFixture(48000);
        ASSERT_FALSE(sentence_.isEmpty());
        backend_.setHandler([this](const FakeBackend::Request& request) -> std::optional<FakeBackend::Reply> {
            const QString path = request.path();
            if (path == QLatin1String("/api/quickanswer/attention/stream")) {
                ++answers_;
                return FakeBackend::Reply::eventStream({
                    {"event: token\r\ndata: {\"text\":\"The window shows a terminal with a shell prompt.\"}\r\n\r\n"},
                    {"event: done\r\ndata: {}\r\n\r\n"},
                });
            }
            if (path == QLatin1String("/api/transcribe")) return FakeBackend::Reply::transcription(kQuestion);
            if (path.startsWith(QLatin1String("/auth/v1/user")))
                return FakeBackend::Reply::json(
                    200, R"({"id":"7C3A1F52-2B4D-4C8E-9A1B-3D5E7F901234","email":"measure@example.com"})");
            return FakeBackend::Reply::envelope(200, QStringLiteral("ok"), QJsonObject());
        });
    }
    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.terminate();
            if (!program_.waitForFinished(10000)) program_.kill();
        }
        if (HasFailure()) {
            std::fprintf(stderr, "program's standard error:\n%s\n", program_.readAllStandardError().constData());
            for (const FakeBackend::Request& r : backend_.requests())
                std::fprintf(stderr, "request %s %s\n", r.method.constData(), r.target.constData());
        }
    }

    void startTerminal() {
        // OSTREL_QA_MEMORY_TERMINAL sets its size in characters ("400x100" is about 2400 x 1300).
        const QString size = qEnvironmentVariable("OSTREL_QA_MEMORY_TERMINAL", QStringLiteral("120x40"));
        ASSERT_TRUE(terminal_.start(QStringLiteral("xterm"),
                                    {QStringLiteral("-geometry"), size + QStringLiteral("+0+0"), QStringLiteral("-e"),
                                     QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("ls -l /; exec cat")}));
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const WindowInfo& w : clients_.x11->windowList().value_or(QList<WindowInfo>{}))
                    if (w.ownerProcessIdentifier == terminal_.processId() && w.isOnscreen) xterm_ = w.number;
                return xterm_ != 0;
            },
            std::chrono::seconds(10)))
            << "xterm's window did not appear";
    }
    bool terminalInFront() {
        clients_.x11->activate(xterm_);
        return waitUntil([&] { return clients_.x11->activeWindow() == xterm_; }, std::chrono::milliseconds(5000));
    }

    void startProgram() {
        std::string failure;
        // OSTREL_QA_MEMORY_PROGRAM measures another build of it (its resources are this build's).
        const QString given = qEnvironmentVariable("OSTREL_QA_MEMORY_PROGRAM");
        ASSERT_TRUE(makeProgramFolder(folder_.path(), given.isEmpty() ? helperProgram(OSTREL_PROGRAM) : given,
                                      backend_.baseURL(), &failure))
            << failure;
        ASSERT_TRUE(makeSignedInRoot(root_.path(), root_.path() + QStringLiteral("/config/Ostrel")));
        QProcessEnvironment env = PrivateDesktopSession::shared().environment();
        pulse_->addTo(env);
        const QString root = root_.path();
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("OSTREL_CI"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // OSTREL_QA_MEMORY_ENV adds to its environment ("MALLOC_ARENA_MAX=2 ...").
        for (const QString& pair : qEnvironmentVariable("OSTREL_QA_MEMORY_ENV").split(u' ', Qt::SkipEmptyParts))
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        program_.setProcessEnvironment(env);
        // OSTREL_QA_MEMORY_WRAPPER runs it under a tool ("heaptrack -o FILE"); the figures then
        // are the wrapper's process's children's, so the program is found by its name.
        const QStringList wrapper = qEnvironmentVariable("OSTREL_QA_MEMORY_WRAPPER").split(u' ', Qt::SkipEmptyParts);
        const QString binary = folder_.path() + QStringLiteral("/OstrelMac");
        if (wrapper.isEmpty())
            program_.start(binary, {});
        else
            program_.start(wrapper.first(), wrapper.mid(1) + QStringList{binary});
        ASSERT_TRUE(program_.waitForStarted(10000));
        programPid_ = program_.processId();
        if (!wrapper.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return (programPid_ = childNamed(program_.processId())) != 0; },
                                  std::chrono::milliseconds(30000)));
        }
        // The hotkeys come alive a second after the launch routed to a window.
        ASSERT_TRUE(
            waitUntil([&] { return logged("\"event\":\"hotkey_event_tap\""); }, std::chrono::milliseconds(60000)))
            << "the hotkeys did not come alive";
        pause(2000);
    }

    static qint64 childNamed(qint64 parent) {
        QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString dir = it.next();
            QFile stat(dir + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray fields = stat.readAll();
            const qsizetype close = fields.lastIndexOf(')');
            const QByteArray name = fields.mid(fields.indexOf('(') + 1, close - fields.indexOf('(') - 1);
            const QList<QByteArray> rest = fields.mid(close + 2).split(' ');
            if (name == "OstrelMac" && rest.value(1).toLongLong() == parent)
                return QFileInfo(dir).fileName().toLongLong();
        }
        return 0;
    }

    QByteArray log() const {
        QByteArray all;
        for (const QFileInfo& file : QDir(root_.path() + QStringLiteral("/data/Ostrel/logs"))
                                         .entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly)) all += f.readAll();
        }
        return all;
    }
    bool logged(const QByteArray& text) const { return log().contains(text); }
    int count(const QByteArray& text) const { return int(log().count(text)); }

    // The close button of the answer's window: the top right button of the program's window that
    // is not its main window.
    std::optional<Found> answerCloseButton() {
        Accessibility& ax = *clients_.accessibility;
        const AXElement app = ax.applicationElement(programPid_);
        const AXValue windows = ax.copyAttributeValue(app, AXNames::children).value;
        if (!windows.array()) return std::nullopt;
        std::optional<Found> best;
        for (const AXValue& each : *windows.array()) {
            const auto window = each.element();
            if (!window) continue;
            const auto frame = boundsOf(ax, *window);
            if (!frame || frame->width() <= 0) continue;
            QList<Found> buttons;
            buttonsUnder(ax, *window, buttons);
            for (const Found& b : buttons) {
                if (b.bounds.minY() > frame->minY() + 60 || b.bounds.maxX() < frame->maxX() - 60) continue;
                if (!best || b.bounds.maxX() > best->bounds.maxX()) best = b;
            }
            if (best) return best;
        }
        return best;
    }

    // One question: Alt+1 held while the sentence plays, let go, answered, its window closed by
    // its button.
    void ask(int number) {
        ASSERT_TRUE(terminalInFront()) << "question " << number << ": the terminal cannot be put in front";
        const int answersBefore = answers_;
        const int startedBefore = count("\"event\":\"recording_started\"");
        ASSERT_TRUE(clients_.x11->postKey(kOne, true, EventFlag::alternate));
        ASSERT_TRUE(waitUntil([&] { return count("\"event\":\"recording_started\"") > startedBefore; },
                              std::chrono::milliseconds(10000)))
            << "question " << number << ": the hotkey started no recording";
        pulse_->startPlaying(sentence_);
        ASSERT_TRUE(waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::milliseconds(30000)));
        ASSERT_TRUE(pulse_->waitForPlayed());
        pause(300);
        ASSERT_TRUE(clients_.x11->postKey(kOne, false, 0));
        ASSERT_TRUE(waitUntil([&] { return answers_ > answersBefore; }, std::chrono::milliseconds(30000)))
            << "question " << number << ": no answer was asked for";
        std::optional<Found> close;
        ASSERT_TRUE(
            waitUntil([&] { return (close = answerCloseButton()).has_value(); }, std::chrono::milliseconds(20000)))
            << "question " << number << ": no answer window with a close button";
        pause(500); // the answer is shown
        close = answerCloseButton();
        ASSERT_TRUE(close);
        const CGPoint at(close->bounds.midX(), close->bounds.midY());
        ASSERT_TRUE(clients_.x11->postMouse(EventType::leftMouseDown, at));
        ASSERT_TRUE(clients_.x11->postMouse(EventType::leftMouseUp, at));
        ASSERT_TRUE(waitUntil([&] { return !answerCloseButton(); }, std::chrono::milliseconds(10000)))
            << "question " << number << ": its window stayed after its close button";
        pause(500);
    }

    void measure(const char* when, int questions) {
        const qint64 rss = statusKB(programPid_, "VmRSS");
        const qint64 anon = statusKB(programPid_, "RssAnon");
        const qint64 history = bytesUnder(root_.path() + QStringLiteral("/data"));
        const auto [faults, cpuMs] = faultsAndCpuMs(programPid_);
        std::printf("measure: qa_memory %s questions=%d rss_kb=%lld anon_kb=%lld data_bytes=%lld file_kb=%lld "
                    "shmem_kb=%lld threads=%lld faults=%lld cpu_ms=%lld\n",
                    when, questions, rss, anon, history, statusKB(programPid_, "RssFile"),
                    statusKB(programPid_, "RssShmem"), statusKB(programPid_, "Threads"), faults, cpuMs);
        std::fflush(stdout);
        // OSTREL_QA_MEMORY_MALLOC_STATS=1: malloc's own account of its arenas (in use and held),
        // asked of the program through gdb.
        if (qEnvironmentVariableIntValue("OSTREL_QA_MEMORY_MALLOC_STATS") == 1) {
            program_.readAllStandardError();
            QProcess gdb;
            gdb.start(QStringLiteral("gdb"),
                      {QStringLiteral("-p"), QString::number(programPid_), QStringLiteral("-batch"),
                       QStringLiteral("-ex"), QStringLiteral("call (void)malloc_stats()")});
            gdb.waitForFinished(60000);
            pause(200);
            for (const QByteArray& line : program_.readAllStandardError().split('\n'))
                if (line.contains("bytes") || line.startsWith("Arena") || line.startsWith("Total") ||
                    line.contains("mmap"))
                    std::printf("measure: malloc_stats %s %s\n", when, line.simplified().constData());
            std::fflush(stdout);
        }
    }

    PrivateDesktopClients clients_;
    std::unique_ptr<PrivatePulseAudio> pulse_;
    FakeBackend backend_;
    QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/ostrel-program-XXXXXX")};
    QTemporaryDir root_;
    QProcess program_;
    qint64 programPid_ = 0;
    DesktopProgram terminal_;
    quint32 xterm_ = 0;
    QString sentence_;
    int answers_ = 0;
};

TEST_F(RealProgramQuickAnswers, DISABLED_ResidentMemoryOfAnswersClosedByTheirButton) {
    const int warm = qEnvironmentVariableIntValue("OSTREL_QA_MEMORY_WARM") > 0
                         ? qEnvironmentVariableIntValue("OSTREL_QA_MEMORY_WARM")
                         : 10;
    const int more = qEnvironmentVariableIntValue("OSTREL_QA_MEMORY_QUESTIONS") > 0
                         ? qEnvironmentVariableIntValue("OSTREL_QA_MEMORY_QUESTIONS")
                         : 100;
    // Past the release of the kept window pictures (10 s after the last capture) and the heap's
    // trim (10 s after that).
    constexpr int kRestMs = 22000;
    startTerminal();
    startProgram();
    measure("launched", 0);
    for (int q = 1; q <= warm; ++q) ASSERT_NO_FATAL_FAILURE(ask(q));
    measure("warm", warm);
    pause(kRestMs);
    measure("warm_rested", warm);
    for (int q = 1; q <= more; ++q) {
        ASSERT_NO_FATAL_FAILURE(ask(warm + q));
        if (q % 25 == 0) measure("asked", warm + q);
    }
    measure("asked", warm + more);
    pause(kRestMs);
    measure("rested", warm + more);
    std::printf("measure: qa_memory answers=%d\n", answers_);
}

} // namespace
} // namespace ostrel::test
