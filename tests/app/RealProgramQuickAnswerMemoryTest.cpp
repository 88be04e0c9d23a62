// Measures of the real program (run by tools/qa-memory.sh and tools/disk-gaps.sh) and one check:
// the program itself, signed in to a local fake backend, on a private X server, accessibility
// bus and PulseAudio, with an xterm in front whose window every question captures. Each question
// is the Quick Answer hotkey (Alt+1) held while the microphone hears a sentence; its answer's
// window is closed by its close button. Each dictation is the dictation hotkey (right Ctrl) held
// the same way, its text pasted into the xterm.
// - What Quick Answers leave resident: after ten questions that warm the caches, and again after
//   the rest, it waits past the release of the kept pictures and the heap's trim, and prints the
//   program's resident memory and its history's size on disk.
// - What the GUI thread waits for: questions and dictations with the GUI thread alone traced,
//   printing its longest stretch between two waits of its event loop (a poll), its syncs of files
//   to the disk, and the program's own stall records; and the same from a fresh install's launch
//   through its first dictations.
// - What it reaches over the network: dictations and idle time with every thread's socket calls
//   traced, printing each address outside this machine it connected or sent to (DNS included).
// - The check: the GUI thread opens no file in a turn (RealProgramTurns).

#include "RealProgramSupport.h"
#include "platform/Accessibility.h"
#include "platform/InputEvents.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Desktop.h"
#include "runtime/Text.h"
#include "support/backend/FakeBackend.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/platform/PrivatePulseAudio.h"
#include "support/recording/WavFile.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <optional>
#include <signal.h>
#include <vector>

#include <unistd.h>

namespace ostrel::test {
namespace {

constexpr quint16 kOne = 18;             // "1", with Alt the Quick Answer hotkey of a fresh install
constexpr quint16 kDictationHotkey = 62; // a fresh install's dictation hotkey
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

// Phrases of a Simplified Chinese screen.
const char* const kChinesePhrases[] = {
    "季度预算审查会议改到星期四下午三点，",     "请把发布计划和负责人名单发给团队。",
    "设计评审还没有结束，明天继续讨论。",       "我们需要在下周之前完成所有的测试工作，",
    "并且准备好发布说明以及用户手册的更新。",   "服务器的日志显示昨天晚上出现了两次超时，",
    "数据库迁移已经完成，请检查索引是否正确。", "客户希望在月底之前看到新版本的演示，",
    "前端页面的加载速度比上个月提高了很多。",   "请在合并之前更新文档并补充单元测试。",
    "这个问题只在网络很慢的时候才会出现，",     "产品经理建议把搜索功能放到首页顶部。",
    "运维团队会在周末升级所有的生产环境。",     "新同事入职培训安排在下周一上午十点。",
    "财务部门需要每个项目的成本明细表。",
};

// Screen `screen` of Simplified Chinese: `rows` rows that start with "<screen>.<row> " and go on
// with the phrases, each as wide as `columns` columns of a terminal's grid (a Han character takes
// two) or a little less. Each screen's rows are its own.
QStringList chineseRows(int screen, int rows, int columns) {
    const int phrases = int(std::size(kChinesePhrases));
    QStringList out;
    for (int r = 0; r < rows; ++r) {
        QString row = QStringLiteral("%1.%2 ").arg(screen).arg(r);
        int width = int(row.size());
        for (int i = screen * 5 + r * 3;; ++i) {
            const QString phrase = QString::fromUtf8(kChinesePhrases[i % phrases]);
            const int room = (columns - width) / 2;
            row += phrase.left(room);
            width += 2 * int(std::min<qsizetype>(room, phrase.size()));
            if (room <= phrase.size()) break;
        }
        out.append(row);
    }
    return out;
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
            if (path == QLatin1String("/api/transcribe")) {
                transcribeArrivals_.append(QDateTime::currentMSecsSinceEpoch());
                transcribedScreens_.append(
                    request.json().value(u"context").toObject().value(u"screen_ocr_text").toString());
                return FakeBackend::Reply::transcription(kQuestion);
            }
            if (path == QLatin1String("/api/dictaline/session/end")) ++sessionEnds_;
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

    // `command` is what the terminal runs (by default a listing, then cat, which echoes each text);
    // `options` go to xterm before it (a font).
    void startTerminal(const QString& command = QStringLiteral("ls -l /; exec cat"), const QStringList& options = {}) {
        // OSTREL_QA_MEMORY_TERMINAL sets its size in characters ("400x100" is about 2400 x 1300).
        const QString size = qEnvironmentVariable("OSTREL_QA_MEMORY_TERMINAL", QStringLiteral("120x40"));
        ASSERT_TRUE(terminal_.start(QStringLiteral("xterm"),
                                    options + QStringList{QStringLiteral("-geometry"), size + QStringLiteral("+0+0"),
                                                          // The paste binding terminal users give xterm, for
                                                          // dictations.
                                                          QStringLiteral("-xrm"),
                                                          QStringLiteral("XTerm*VT100.translations: #override Ctrl "
                                                                         "Shift <Key>V: insert-selection(CLIPBOARD)"),
                                                          QStringLiteral("-e"), QStringLiteral("sh"),
                                                          QStringLiteral("-c"), command}));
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

    // `wrapper` runs it under a tool ("heaptrack -o FILE"); the figures then are the wrapper's
    // process's children's, so the program is found by its name.
    void startProgram(
        const QStringList& wrapper = qEnvironmentVariable("OSTREL_QA_MEMORY_WRAPPER").split(u' ', Qt::SkipEmptyParts)) {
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
        // Under the sanitizers the desktop's keyboard library hands strndup names that end at
        // their length, not at a zero, which the strict string checks take for an overflow.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:strict_string_checks=0"));
        env.insert(QStringLiteral("OSTREL_CI"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // OSTREL_QA_MEMORY_ENV adds to its environment ("MALLOC_ARENA_MAX=2 ...").
        for (const QString& pair : qEnvironmentVariable("OSTREL_QA_MEMORY_ENV").split(u' ', Qt::SkipEmptyParts))
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        program_.setProcessEnvironment(env);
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

    // One dictation: right Ctrl held while the sentence plays, let go, its text delivered.
    // `turn` gets when its press was posted and when its text was delivered (seconds since the epoch).
    void dictate(int number, std::pair<double, double>* turn = nullptr) {
        ASSERT_TRUE(terminalInFront()) << "dictation " << number << ": the terminal cannot be put in front";
        const int startedBefore = count("\"event\":\"recording_started\"");
        const int deliveredBefore = count("\"event\":\"injection_outcome\"");
        const auto now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
        const double pressAt = now();
        ASSERT_TRUE(clients_.x11->postKey(kDictationHotkey, true, 0));
        ASSERT_TRUE(waitUntil([&] { return count("\"event\":\"recording_started\"") > startedBefore; },
                              std::chrono::milliseconds(10000)))
            << "dictation " << number << ": the hotkey started no recording";
        pulse_->startPlaying(sentence_);
        ASSERT_TRUE(waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::milliseconds(30000)));
        ASSERT_TRUE(pulse_->waitForPlayed());
        pause(300);
        ASSERT_TRUE(clients_.x11->postKey(kDictationHotkey, false, 0));
        ASSERT_TRUE(waitUntil([&] { return count("\"event\":\"injection_outcome\"") > deliveredBefore; },
                              std::chrono::milliseconds(30000)))
            << "dictation " << number << ": its text was not delivered";
        if (turn) *turn = {pressAt, now()};
        pause(1000);
    }

    // A short dictation: right Ctrl held `holdMs` in the middle of the sentence. True when it
    // asked for a transcript (and its text was delivered); false when the turn ended without
    // one, its speech check having heard too little.
    bool dictateShortly(int number, int holdMs) {
        const int startedBefore = count("\"event\":\"recording_started\"");
        const int deliveredBefore = count("\"event\":\"injection_outcome\"");
        const qsizetype asked = transcribeArrivals_.size();
        const int ended = sessionEnds_;
        EXPECT_TRUE(terminalInFront()) << "dictation " << number << ": the terminal cannot be put in front";
        pulse_->startPlaying(sentence_);
        pause(600); // into the sentence's first words
        EXPECT_TRUE(clients_.x11->postKey(kDictationHotkey, true, 0));
        EXPECT_TRUE(waitUntil([&] { return count("\"event\":\"recording_started\"") > startedBefore; },
                              std::chrono::milliseconds(10000)))
            << "dictation " << number << ": the hotkey started no recording";
        pause(holdMs);
        EXPECT_TRUE(clients_.x11->postKey(kDictationHotkey, false, 0));
        // Generous: a build that reads the whole screen at the release can take a minute.
        EXPECT_TRUE(waitUntil([&] { return transcribeArrivals_.size() > asked || sessionEnds_ > ended; },
                              std::chrono::milliseconds(120000)))
            << "dictation " << number << ": the turn neither asked for a transcript nor ended";
        const bool spoken = transcribeArrivals_.size() > asked;
        if (spoken) {
            EXPECT_TRUE(waitUntil([&] { return count("\"event\":\"injection_outcome\"") > deliveredBefore; },
                                  std::chrono::milliseconds(30000)))
                << "dictation " << number << ": its text was not delivered";
        }
        waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::milliseconds(30000));
        pulse_->waitForPlayed();
        pause(1000);
        return spoken;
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
    QList<qint64> transcribeArrivals_;  // ms since the epoch
    QList<QString> transcribedScreens_; // the screen text each transcription request carried
    int sessionEnds_ = 0;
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

// What the GUI thread's trace shows: each wait of its loop and each sync, by wall-clock time.
struct GuiThreadTrace {
    struct Call {
        double start = 0, end = 0; // seconds since the epoch
        QByteArray name;
        QByteArray file;  // the name an openat opened
        QByteArray stack; // the frames under it, with OSTREL_DISK_GAPS_STACKS=1
        QByteArray line;  // as traced

        // The program's own four frames nearest the call, demangled, innermost first.
        QByteArray programFrames() const {
            QByteArrayList frames;
            for (const QByteArray& frame : stack.split('\n')) {
                if (!frame.contains("/OstrelMac(") || frames.size() == 4) continue;
                const QByteArray symbol =
                    frame.mid(frame.indexOf('(') + 1, frame.indexOf('+') - frame.indexOf('(') - 1);
                int status = 0;
                char* readable = abi::__cxa_demangle(symbol.constData(), nullptr, nullptr, &status);
                QByteArray name = status == 0 && readable ? QByteArray(readable) : symbol;
                std::free(readable);
                name.replace("(anonymous namespace)", "{anonymous}");
                frames << name.left(name.indexOf('(') > 0 ? name.indexOf('(') : name.size());
            }
            return frames.join(" < ");
        }
    };
    QList<Call> calls;

    static GuiThreadTrace read(const QString& path) {
        GuiThreadTrace trace;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return trace;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(" > ")) {
                if (!trace.calls.isEmpty()) trace.calls.last().stack += line.mid(3).trimmed() + '\n';
                continue;
            }
            // "1767225600.123456 poll([...], 3, 16) = 0 (Timeout) <0.016123>"
            const qsizetype space = line.indexOf(' '), paren = line.indexOf('(');
            const qsizetype open = line.lastIndexOf('<'), close = line.lastIndexOf('>');
            if (space <= 0 || paren <= space || open < 0 || close <= open) continue;
            Call call;
            call.start = line.left(space).toDouble();
            call.name = line.mid(space + 1, paren - space - 1);
            call.line = line;
            call.end = call.start + line.mid(open + 1, close - open - 1).toDouble();
            if (const qsizetype quote = line.indexOf('"'); call.name == "openat" && quote > 0)
                call.file = line.mid(quote + 1, line.indexOf('"', quote + 1) - quote - 1);
            trace.calls.append(call);
        }
        return trace;
    }
    static bool isWait(const QByteArray& name) { return name == "poll" || name == "ppoll"; }
    static bool isSync(const QByteArray& name) { return !isWait(name) && name != "openat"; }

    // The longest stretch from a wait's end to the next wait's start within [from, to), and when.
    std::pair<double, double> longestGap(double from, double to) const {
        double longest = 0, at = 0;
        std::optional<double> lastEnd;
        for (const Call& call : calls) {
            if (!isWait(call.name)) continue;
            if (lastEnd && call.start >= from && *lastEnd < to && call.start - *lastEnd > longest) {
                longest = call.start - *lastEnd;
                at = *lastEnd;
            }
            lastEnd = call.end;
        }
        return {longest, at};
    }
    QList<Call> syncs(double from, double to) const {
        QList<Call> out;
        for (const Call& call : calls)
            if (isSync(call.name) && call.start >= from && call.start < to) out.append(call);
        return out;
    }
};

TEST_F(RealProgramQuickAnswers, DISABLED_GUIThreadGapsAndSyncsOfTurns) {
    const int turns = qEnvironmentVariableIntValue("OSTREL_DISK_GAPS_TURNS") > 0
                          ? qEnvironmentVariableIntValue("OSTREL_DISK_GAPS_TURNS")
                          : 10;
    const bool stacks = qEnvironmentVariableIntValue("OSTREL_DISK_GAPS_STACKS") == 1;
    const bool opens = qEnvironmentVariableIntValue("OSTREL_DISK_GAPS_OPENS") == 1;
    startTerminal();
    startProgram();
    // A turn of each kind first: what only a launch's first turn sets up is not what is measured.
    ASSERT_NO_FATAL_FAILURE(ask(0));
    ASSERT_NO_FATAL_FAILURE(dictate(0));
    const qsizetype logBefore = log().size();

    // The GUI thread alone (its id is the process's): without -f no other thread is stopped.
    const QString traceFile = root_.filePath(QStringLiteral("gui.trace"));
    QStringList arguments{QStringLiteral("-p"),
                          QString::number(programPid_),
                          QStringLiteral("-ttt"),
                          QStringLiteral("-T"),
                          QStringLiteral("-e"),
                          QStringLiteral("trace=poll,ppoll,fsync,fdatasync,sync_file_range,msync,sync,syncfs") +
                              (opens ? QStringLiteral(",openat") : QString()),
                          QStringLiteral("-o"),
                          traceFile};
    if (stacks) arguments.prepend(QStringLiteral("-k"));
    QProcess strace;
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start(QStringLiteral("strace"), arguments);
    ASSERT_TRUE(strace.waitForStarted(10000)) << "no strace";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(traceFile).size() > 0; }, std::chrono::milliseconds(10000)))
        << "strace did not attach: " << strace.readAll().constData();
    const auto now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    const double questionsFrom = now();
    for (int q = 1; q <= turns; ++q) ASSERT_NO_FATAL_FAILURE(ask(q));
    const double dictationsFrom = now();
    for (int d = 1; d <= turns; ++d) ASSERT_NO_FATAL_FAILURE(dictate(d));
    const double until = now();
    ::kill(pid_t(strace.processId()), SIGINT);
    ASSERT_TRUE(strace.waitForFinished(10000));

    const GuiThreadTrace trace = GuiThreadTrace::read(traceFile);
    const auto [questionGap, questionAt] = trace.longestGap(questionsFrom, dictationsFrom);
    const auto [dictationGap, dictationAt] = trace.longestGap(dictationsFrom, until);
    QMap<QByteArray, int> syncs;
    QMap<QByteArray, int> sites; // the program's own frames nearest each sync
    for (const GuiThreadTrace::Call& call : trace.syncs(questionsFrom, until)) {
        ++syncs[call.name];
        if (stacks) ++sites[call.name + " " + call.programFrames()];
    }
    QStringList counted;
    for (auto it = syncs.cbegin(); it != syncs.cend(); ++it)
        counted << QString::fromLatin1(it.key()) + u'=' + QString::number(it.value());
    // The program's own stall records over the turns, with how long each stall was.
    QStringList stalls;
    for (const QByteArray& line : log().mid(logBefore).split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const QString phase = record.value(u"phase").toString();
        if (phase == u"main_thread_stall" || phase == u"main_thread_recovered")
            stalls << phase.mid(12) + u':' + QString::number(record.value(u"stall_ms").toInteger()) +
                          QStringLiteral("ms");
    }
    double longestSync = 0;
    for (const GuiThreadTrace::Call& call : trace.syncs(questionsFrom, until))
        longestSync = std::max(longestSync, call.end - call.start);
    std::printf("measure: disk_gaps questions=%d dictations=%d question_gap_ms=%.0f dictation_gap_ms=%.0f "
                "gui_syncs=%d (questions %d, dictations %d) %s longest_sync_ms=%.0f stalls=[%s]\n",
                turns, turns, questionGap * 1000, dictationGap * 1000, int(trace.syncs(questionsFrom, until).size()),
                int(trace.syncs(questionsFrom, dictationsFrom).size()), int(trace.syncs(dictationsFrom, until).size()),
                qPrintable(counted.join(u' ')), longestSync * 1000, qPrintable(stalls.join(u' ')));
    for (auto it = sites.cbegin(); it != sites.cend(); ++it)
        std::printf("measure: disk_gaps_site x%d %s\n", it.value(), it.key().constData());
    // With OSTREL_DISK_GAPS_OPENS=1, the files below the program's folders the GUI thread opened.
    QMap<QByteArray, int> opened;
    const QByteArray folders = QFile::encodeName(root_.path());
    for (const GuiThreadTrace::Call& call : trace.calls)
        if (call.start >= questionsFrom && call.start < until && call.name == "openat")
            ++opened[call.file.startsWith(folders) ? call.file.mid(folders.size()) : call.file];
    for (auto it = opened.cbegin(); it != opened.cend(); ++it)
        std::printf("measure: disk_gaps_opened x%d %s\n", it.value(), it.key().constData());
    std::printf("measure: disk_gaps_at question=%s dictation=%s\n",
                qPrintable(QDateTime::fromMSecsSinceEpoch(qint64(questionAt * 1000)).toString(u"HH:mm:ss.zzz")),
                qPrintable(QDateTime::fromMSecsSinceEpoch(qint64(dictationAt * 1000)).toString(u"HH:mm:ss.zzz")));
    std::fflush(stdout);
}

// Release to request of many dictations into one terminal (run by tools/terminal-turns.sh): the
// time from the program's recording_stopped record to the transcription request's arrival at the
// fake backend, each turn, and the medians of the first and last ten. OSTREL_TERMINAL_TURNS
// turns (default 100), each held OSTREL_TERMINAL_HOLD_MS (default 800) while the sentence plays.
// OSTREL_TERMINAL_TEXT is what the terminal shows: "listing" (a directory listing, then each
// text echoed after the other: its text grows, and scrolls once full; the default), "empty" (a
// prompt, each text echoed), "full" (a screen of full lines nothing changes) or "scrolling"
// (such a screen, each text on a line of its own below it), or "new" (a new screen of full lines
// after each text); "chinese" (such a new screen of Simplified Chinese in a CJK font) and "editor"
// (the tests' field window as an editor, given a new page of Simplified Chinese before each turn)
// also print the rows of screen text each request carried and the turns whose first row was read
// right. Also prints the program's resident memory at the launch, its peak over the turns, and,
// with OSTREL_TERMINAL_REST_S, that many seconds after the last turn, and the program's processor
// time a turn.
TEST_F(RealProgramQuickAnswers, DISABLED_ReleaseToRequestOfTurnsIntoOneTerminal) {
    const int turns = qEnvironmentVariableIntValue("OSTREL_TERMINAL_TURNS") > 0
                          ? qEnvironmentVariableIntValue("OSTREL_TERMINAL_TURNS")
                          : 100;
    const int holdMs = qEnvironmentVariableIsSet("OSTREL_TERMINAL_HOLD_MS")
                           ? qEnvironmentVariableIntValue("OSTREL_TERMINAL_HOLD_MS")
                           : 800;
    const QString text = qEnvironmentVariable("OSTREL_TERMINAL_TEXT", QStringLiteral("listing"));
    // Lines longer than any terminal is wide, so each fills its rows.
    const QString fill =
        QStringLiteral("i=0; while [ $i -lt 400 ]; do j=0; while [ $j -lt 40 ]; do printf '%s %s ' $i$j quarterly; "
                       "j=$((j+1)); done; echo; i=$((i+1)); done; ");
    // Each screen's words carry its number, so none of its lines was read before.
    const QString numberedFill =
        QStringLiteral("i=0; while [ $i -lt 200 ]; do j=0; while [ $j -lt 40 ]; do printf '%s %s ' $n.$i$j quarterly; "
                       "j=$((j+1)); done; echo; i=$((i+1)); done; ");
    // A new screen of Simplified Chinese each turn: a terminal in a CJK font shows page n
    // (written here before the turns) after its n-th text and copies it to shown.txt; an editor's
    // window is given its page before each turn.
    const QString shownFile = root_.filePath(QStringLiteral("shown.txt"));
    const QStringList terminalSize =
        qEnvironmentVariable("OSTREL_QA_MEMORY_TERMINAL", QStringLiteral("120x40")).split(u'x');
    const auto pageFile = [&](int n) { return root_.filePath(QStringLiteral("page-%1.txt").arg(n)); };
    DesktopProgram editor;
    if (text == u"empty") {
        startTerminal(QStringLiteral("exec cat"));
    } else if (text == u"chinese") {
        for (int n = 0; n < turns; ++n) {
            QFile page(pageFile(n));
            ASSERT_TRUE(page.open(QIODevice::WriteOnly));
            page.write(
                chineseRows(n, terminalSize.value(1).toInt() - 1, terminalSize.value(0).toInt()).join(u'\n').toUtf8() +
                '\n');
        }
        startTerminal(
            QStringLiteral("stty -icanon -echo min 1; n=0; while :; do printf '\\033[H\\033[2J'; "
                           "cat '%1'/page-$n.txt; cp '%1'/page-$n.txt '%1'/shown.new; mv '%1'/shown.new '%2'; "
                           "dd bs=65536 count=1 2>/dev/null >/dev/null; n=$((n+1)); done")
                .arg(root_.path(), shownFile),
            {QStringLiteral("-u8"), QStringLiteral("-fa"), QStringLiteral("WenQuanYi Micro Hei Mono"),
             QStringLiteral("-fs"), QStringLiteral("10")});
    } else if (text == u"editor") {
        // As large as the screen leaves room for.
        const QStringList screen = qEnvironmentVariable("OSTREL_TEST_SCREEN", QStringLiteral("1920x1080")).split(u'x');
        const QString size =
            QStringLiteral("%1x%2").arg(screen.value(0).toInt() - 20).arg(screen.value(1).toInt() - 80);
        std::string failure;
        xterm_ = startFocusedFieldWindow(editor, helperProgram(OSTREL_X11_FIELD_WINDOW),
                                         {QStringLiteral("--editor"), size}, clients_, &failure);
        ASSERT_NE(xterm_, 0u) << failure;
    } else if (text == u"new") {
        startTerminal(QStringLiteral("stty -icanon -echo min 1; n=0; while :; do ") + numberedFill +
                      QStringLiteral("dd bs=65536 count=1 2>/dev/null >/dev/null; n=$((n+1)); done"));
    } else if (text == u"full") {
        startTerminal(QStringLiteral("stty -echo; ") + fill + QStringLiteral("exec cat >/dev/null"));
    } else if (text == u"scrolling") {
        startTerminal(QStringLiteral("stty -icanon -echo min 1; ") + fill +
                      QStringLiteral("while :; do dd bs=65536 count=1 2>/dev/null; echo; done"));
    } else {
        startTerminal();
    }
    startProgram();
    // The turns' recording_stopped records, ms since the epoch.
    const auto stoppedRecords = [&] {
        QList<qint64> out;
        for (const QByteArray& line : log().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value(u"event").toString() == u"recording_stopped" &&
                record.value(u"mode").toString() == u"transcript")
                out.append(
                    QDateTime::fromString(record.value(u"ts").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
        }
        return out;
    };
    QList<qint64> gaps;
    int unheard = 0;
    const qint64 launchKB = statusKB(programPid_, "VmRSS");
    const qint64 launchAnonKB = statusKB(programPid_, "RssAnon");
    qint64 turnMaxKB = launchKB; // the largest figure right after a turn
    // Of a terminal that writes the rows it shows: the rows each request carried, and the turns
    // whose first row was read right (nine in ten of its characters).
    QList<qint64> carriedRows, carriedCharacters, turnCpuMs;
    int firstRowsRight = 0;
    for (int turn = 1; turn <= turns; ++turn) {
        const qsizetype arrivedBefore = transcribeArrivals_.size();
        QStringList shown;
        if (text == u"chinese") {
            // The screen of this turn, once the terminal shows it.
            const QString first = QString::number(turn - 1) + QStringLiteral(".0 ");
            ASSERT_TRUE(waitUntil(
                [&] {
                    QFile file(shownFile);
                    if (!file.open(QIODevice::ReadOnly)) return false;
                    shown = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
                    return !shown.isEmpty() && shown.first().startsWith(first);
                },
                std::chrono::milliseconds(30000)))
                << "turn " << turn << ": the terminal did not show its screen";
        } else if (text == u"editor") {
            // Rows of 75 Han characters in its 16 px font, as many as fit.
            shown = chineseRows(turn - 1, 40, 150);
            editor.process().write("show " + shown.join(u'\n').toUtf8().toPercentEncoding() + '\n');
            ASSERT_EQ(editor.readLine(), QStringLiteral("shown")) << "turn " << turn << ": the editor showed no page";
        }
        const qint64 cpuBefore = faultsAndCpuMs(programPid_).second;
        if (!dictateShortly(turn, holdMs)) {
            ++unheard;
            std::printf("measure: terminal_turn %d no_speech\n", turn);
            continue;
        }
        turnCpuMs.append(faultsAndCpuMs(programPid_).second - cpuBefore);
        const QList<qint64> records = stoppedRecords();
        ASSERT_EQ(records.size(), turn) << "turn " << turn;
        gaps.append(transcribeArrivals_[arrivedBefore] - records.back());
        const qint64 turnKB = statusKB(programPid_, "VmRSS");
        turnMaxKB = std::max(turnMaxKB, turnKB);
        const QString screen = transcribedScreens_.value(arrivedBefore);
        const QStringList read = screen.split(u'\n', Qt::SkipEmptyParts);
        QString rowsNote;
        if (!shown.isEmpty()) {
            const double first = sameShare(read.value(0), shown.first());
            firstRowsRight += first >= 0.9;
            carriedRows.append(read.size());
            carriedCharacters.append(screen.size());
            rowsNote = QStringLiteral(" rows=%1 characters=%2 first_row_right=%3")
                           .arg(read.size())
                           .arg(screen.size())
                           .arg(QString::number(first, 'f', 2));
            // What was read in its place, when it was wrong.
            if (first < 0.9) rowsNote += QStringLiteral(" first_row_read=\"%1\"").arg(read.value(0));
        }
        std::printf("measure: terminal_turn %d release_to_request_ms=%lld rss_kb=%lld cpu_ms=%lld%s\n", turn,
                    gaps.back(), turnKB, turnCpuMs.back(), qPrintable(rowsNote));
        std::fflush(stdout);
    }
    // The peak is the kernel's high-water mark of the process, between the samples too.
    const qint64 peakKB = statusKB(programPid_, "VmHWM");
    const int restS = qEnvironmentVariableIntValue("OSTREL_TERMINAL_REST_S");
    const qint64 restedKB = restS > 0 ? (pause(restS * 1000), statusKB(programPid_, "VmRSS")) : -1;
    // What of the rest is the heap and what is mapped code and files the kernel can take back.
    const qint64 restedAnonKB = restS > 0 ? statusKB(programPid_, "RssAnon") : -1;
    std::printf("measure: terminal_memory text=%s turns=%d launch_rss_kb=%lld launch_anon_kb=%lld peak_rss_kb=%lld "
                "turn_max_rss_kb=%lld rest_s=%d rested_rss_kb=%lld rested_anon_kb=%lld\n",
                qPrintable(text), turns, launchKB, launchAnonKB, peakKB, turnMaxKB, restS, restedKB, restedAnonKB);
    std::fflush(stdout);
    ASSERT_FALSE(gaps.isEmpty());
    const auto median = [](QList<qint64> values) {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? qint64(0) : values[values.size() / 2];
    };
    const qsizetype ten = std::min<qsizetype>(10, gaps.size());
    std::printf("measure: terminal_turns text=%s turns=%d no_speech=%d hold_ms=%d first10_median_ms=%lld "
                "last10_median_ms=%lld median_ms=%lld max_ms=%lld cpu_median_ms=%lld\n",
                qPrintable(text), turns, unheard, holdMs, median(gaps.mid(0, ten)), median(gaps.mid(gaps.size() - ten)),
                median(gaps), *std::max_element(gaps.begin(), gaps.end()), median(turnCpuMs));
    if (!carriedRows.isEmpty())
        std::printf("measure: terminal_rows text=%s turns=%d rows_median=%lld rows_min=%lld characters_median=%lld "
                    "first_row_right=%d/%d\n",
                    qPrintable(text), int(carriedRows.size()), median(carriedRows),
                    *std::min_element(carriedRows.begin(), carriedRows.end()), median(carriedCharacters),
                    firstRowsRight, int(carriedRows.size()));
    std::fflush(stdout);
}

// The GUI thread from the launch of a fresh install through its first two dictations: its syncs
// at the start (each with the program's frames under it, with OSTREL_DISK_GAPS_STACKS=1) and its
// longest stretch between two waits of its loop over each dictation, from the press to its text's
// delivery. With OSTREL_DISK_GAPS_ALL=1 every call of the GUI thread is traced, and those of the
// dictations that took 10 ms or more are printed. Run by tools/disk-gaps.sh with FIRST=1.
TEST_F(RealProgramQuickAnswers, DISABLED_GUIThreadSyncsOfAFirstStartAndDictation) {
    const bool stacks = qEnvironmentVariableIntValue("OSTREL_DISK_GAPS_STACKS") == 1;
    const bool all = qEnvironmentVariableIntValue("OSTREL_DISK_GAPS_ALL") == 1;
    const QString traceFile = root_.filePath(QStringLiteral("gui.trace"));
    startTerminal();
    // Without -f only the first thread, the GUI thread, is traced.
    QStringList strace{QStringLiteral("strace"), QStringLiteral("-ttt"), QStringLiteral("-T"), QStringLiteral("-o"),
                       traceFile};
    if (!all)
        strace << QStringLiteral("-e")
               << QStringLiteral("trace=poll,ppoll,fsync,fdatasync,sync_file_range,msync,sync,syncfs");
    if (stacks) strace.insert(1, QStringLiteral("-k"));
    const auto now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    startProgram(strace);
    const double startedUntil = now();
    std::pair<double, double> first, second;
    ASSERT_NO_FATAL_FAILURE(dictate(1, &first));
    ASSERT_NO_FATAL_FAILURE(dictate(2, &second));
    ::kill(pid_t(programPid_), SIGTERM);
    ASSERT_TRUE(program_.waitForFinished(30000)) << "the program did not end";

    const GuiThreadTrace trace = GuiThreadTrace::read(traceFile);
    ASSERT_FALSE(trace.calls.isEmpty());
    const auto syncsIn = [&](double from, double to) {
        QList<GuiThreadTrace::Call> out;
        for (const GuiThreadTrace::Call& call : trace.calls)
            if (call.start >= from && call.start < to && (call.name.contains("sync") || call.name == "msync"))
                out.append(call);
        return out;
    };
    const QList<GuiThreadTrace::Call> atStart = syncsIn(0, startedUntil);
    const auto [firstGap, firstAt] = trace.longestGap(first.first, first.second);
    const auto [secondGap, secondAt] = trace.longestGap(second.first, second.second);
    const auto clock = [](double at) {
        return QDateTime::fromMSecsSinceEpoch(qint64(at * 1000)).toString(u"HH:mm:ss.zzz");
    };
    std::printf("measure: first_start gui_syncs_at_start=%d gui_syncs_first_dictation=%d first_dictation_gap_ms=%.0f "
                "at %s second_dictation_gap_ms=%.0f at %s\n",
                int(atStart.size()), int(syncsIn(first.first, first.second).size()), firstGap * 1000,
                qPrintable(clock(firstAt)), secondGap * 1000, qPrintable(clock(secondAt)));
    for (const GuiThreadTrace::Call& call : atStart)
        std::printf("measure: first_start_sync %s %.1fms %s\n", call.name.constData(), (call.end - call.start) * 1000,
                    call.programFrames().constData());
    if (all)
        for (const GuiThreadTrace::Call& call : trace.calls)
            if (!GuiThreadTrace::isWait(call.name) && call.end - call.start >= 0.010 && call.start >= first.first &&
                call.start < second.second)
                std::printf("measure: first_start_slow %s %s\n%s", call.start < first.second ? "first" : "second",
                            call.line.left(300).constData(), call.stack.constData());
    std::fflush(stdout);
}

// What the GUI thread opens or makes (a folder) from a turn's press to the end of its widgets:
// nothing, over a launch's first Quick Answer, a dictation with nowhere to go, whose transcript
// widget opens and stays, and two dictations, whose history items that widget follows. A file
// read there sleeps on the disk whenever writers have pushed the file out of the page cache, and
// nothing paints meanwhile: the symbols, the front program's name and icon, the pointer shapes and
// the machine's description are read ahead, off the thread or at the start.
class RealProgramTurns : public RealProgramQuickAnswers {
protected:
    // One dictation with no program in front (the one that was, gone): its text has nowhere to
    // go, so its transcript widget opens, and stays until closed. `turn` gets when its press was
    // posted and when its widget was seen.
    void dictateIntoNoProgram(std::pair<double, double>* turn) {
        DesktopProgram gone;
        ASSERT_TRUE(gone.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("cat")}));
        quint32 window = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const WindowInfo& w : clients_.x11->windowList().value_or(QList<WindowInfo>{}))
                    if (w.ownerProcessIdentifier == gone.processId() && w.isOnscreen) window = w.number;
                return window != 0 && clients_.x11->activate(window) && clients_.x11->activeWindow() == window;
            },
            std::chrono::seconds(10)))
            << "the second xterm did not come to the front";
        gone.process().terminate();
        ASSERT_TRUE(gone.process().waitForFinished(10000));
        ASSERT_TRUE(waitUntil([&] { return !clients_.x11->activeWindow(); }, std::chrono::seconds(10)))
            << "a window is still active";
        const int startedBefore = count("\"event\":\"recording_started\"");
        const auto now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
        turn->first = now();
        ASSERT_TRUE(clients_.x11->postKey(kDictationHotkey, true, 0));
        ASSERT_TRUE(waitUntil([&] { return count("\"event\":\"recording_started\"") > startedBefore; },
                              std::chrono::milliseconds(10000)))
            << "the hotkey started no recording";
        pulse_->startPlaying(sentence_);
        ASSERT_TRUE(waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::milliseconds(30000)));
        ASSERT_TRUE(pulse_->waitForPlayed());
        pause(300);
        ASSERT_TRUE(clients_.x11->postKey(kDictationHotkey, false, 0));
        ASSERT_TRUE(waitUntil([&] { return answerCloseButton().has_value(); }, std::chrono::milliseconds(30000)))
            << "the undelivered dictation opened no transcript widget";
        turn->second = now();
    }
};

TEST_F(RealProgramTurns, TheGUIThreadOpensNoFileFromThePressToTheWidgetsEnd) {
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it): the GUI thread's opens cannot be "
                        "traced";
    startTerminal();
    startProgram();
    // The GUI thread alone (its id is the process's): without -f no other thread is traced.
    const QString traceFile = root_.filePath(QStringLiteral("opens.trace"));
    QProcess strace;
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-p"), QString::number(programPid_), QStringLiteral("-ttt"), QStringLiteral("-e"),
                  QStringLiteral("trace=open,openat,openat2,creat,mkdir,mkdirat"), QStringLiteral("-o"), traceFile});
    ASSERT_TRUE(strace.waitForStarted(10000));
    QByteArray said;
    waitUntil(
        [&] {
            said += strace.readAll();
            return said.contains("attached") || strace.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(10000));
    if (!said.contains("attached"))
        GTEST_SKIP() << "strace cannot trace the program here: " << said.trimmed().constData();

    const auto now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    QList<std::pair<double, double>> turns;
    const double asked = now();
    ASSERT_NO_FATAL_FAILURE(ask(1)); // to its window closed by its button
    turns.append({asked, now()});
    std::pair<double, double> undelivered;
    ASSERT_NO_FATAL_FAILURE(dictateIntoNoProgram(&undelivered)); // to its widget shown and a second after
    turns.append({undelivered.first, undelivered.second + 1.0});
    for (int d = 1; d <= 2; ++d) {
        std::pair<double, double> turn;
        ASSERT_NO_FATAL_FAILURE(dictate(d, &turn)); // to the text's delivery and a second after
        turns.append({turn.first, turn.second + 1.0});
    }
    ::kill(pid_t(strace.processId()), SIGINT);
    ASSERT_TRUE(strace.waitForFinished(10000));

    QFile trace(traceFile);
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    QStringList opened;
    for (const QByteArray& line : trace.readAll().split('\n')) {
        // "1767225600.123456 openat(AT_FDCWD, "/usr/share/...", O_RDONLY|O_CLOEXEC) = 12"
        const qsizetype space = line.indexOf(' ');
        const double at = line.left(space).toDouble();
        const QByteArray call = line.mid(space + 1);
        if (space <= 0 || at <= 0 || !(call.startsWith("open") || call.startsWith("creat") || call.startsWith("mkdir")))
            continue;
        if (std::any_of(turns.begin(), turns.end(), [&](const auto& t) { return at >= t.first && at <= t.second; }))
            opened << QString::fromUtf8(call);
    }
    EXPECT_TRUE(opened.isEmpty()) << "the GUI thread opened in a turn:\n" << opened.join(u'\n').toStdString();
}

// Every socket call of every thread over two dictations and OSTREL_NET_CALLS_IDLE_S seconds
// (default 60) of rest: the addresses it reached that are not this machine's (the fake backend is
// on loopback; X, PulseAudio and D-Bus are local sockets), and whether the speech runtime left its
// telemetry store in the cache folder. It fails when there is any.
//   app_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_NetworkCallsOfDictationsAndRest'
TEST_F(RealProgramQuickAnswers, DISABLED_NetworkCallsOfDictationsAndRest) {
    const int idleSeconds = qEnvironmentVariableIntValue("OSTREL_NET_CALLS_IDLE_S") > 0
                                ? qEnvironmentVariableIntValue("OSTREL_NET_CALLS_IDLE_S")
                                : 60;
    const QString traceFile = root_.filePath(QStringLiteral("net.trace"));
    startTerminal();
    startProgram({QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-e"),
                  QStringLiteral("trace=socket,connect,sendto,sendmsg,sendmmsg"), QStringLiteral("-o"), traceFile});
    for (int d = 1; d <= 2; ++d) ASSERT_NO_FATAL_FAILURE(dictate(d));
    pause(idleSeconds * 1000);
    ::kill(pid_t(programPid_), SIGTERM);
    ASSERT_TRUE(program_.waitForFinished(30000)) << "the program did not end";

    QFile trace(traceFile);
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    QStringList reached;
    int calls = 0, local = 0, loopback = 0, lookups = 0;
    for (const QByteArray& line : trace.readAll().split('\n')) {
        if (!line.contains("connect(") && !line.contains("sendto(") && !line.contains("sendmsg(") &&
            !line.contains("sendmmsg("))
            continue;
        ++calls;
        if (line.contains("sa_family=AF_UNIX")) ++local;
        if (!line.contains("sa_family=AF_INET")) continue; // local sockets, or sent on a connected one
        if (line.contains("htons(53)")) ++lookups;
        if (line.contains("inet_addr(\"127.") || line.contains("\"::1\"") ||
            line.contains("inet_pton(AF_INET6, \"::ffff:127."))
            ++loopback;
        else
            reached << QString::fromUtf8(line.simplified());
    }
    QStringList stores;
    QDirIterator it(root_.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == u".onnxruntime" || it.fileName().startsWith(u"onnxruntime.db")) stores << path;
    }
    std::printf("measure: net_calls dictations=2 idle_s=%d calls=%d to_local_sockets=%d to_loopback=%d dns=%d "
                "outside=%d runtime_stores=%d\n",
                idleSeconds, calls, local, loopback, lookups, int(reached.size()), int(stores.size()));
    for (const QString& call : std::as_const(reached)) std::printf("measure: net_calls_outside %s\n", qPrintable(call));
    for (const QString& store : std::as_const(stores)) std::printf("measure: net_calls_store %s\n", qPrintable(store));
    std::fflush(stdout);
    EXPECT_TRUE(reached.isEmpty());
    EXPECT_TRUE(stores.isEmpty());
}

// The quit after a soak: OSTREL_QUIT_SOAK_TURNS dictations (30 unless set) into the xterm, then
// SIGTERM a second after the last (with OSTREL_QUIT_SOAK_AT_TEXT=1, as its text goes in). Prints
// how long the program took to end, how long its windows stayed on screen, its exit status and the
// stall records it wrote from the signal on. With OSTREL_QUIT_SOAK_TRACE=1 the GUI thread is
// traced over the quit, and each of its calls of 50 ms or more is printed with the program's
// frames under it: what the end waits for. Run by tools/quit-after-soak.sh.
TEST_F(RealProgramQuickAnswers, DISABLED_QuitAfterDictations) {
    const int turns = qEnvironmentVariableIntValue("OSTREL_QUIT_SOAK_TURNS") > 0
                          ? qEnvironmentVariableIntValue("OSTREL_QUIT_SOAK_TURNS")
                          : 30;
    const bool traced = qEnvironmentVariableIntValue("OSTREL_QUIT_SOAK_TRACE") == 1;
    const bool atText = qEnvironmentVariableIntValue("OSTREL_QUIT_SOAK_AT_TEXT") == 1;
    startTerminal();
    startProgram();
    for (int d = 1; d < turns; ++d) ASSERT_NO_FATAL_FAILURE(dictate(d));
    if (!atText) {
        ASSERT_NO_FATAL_FAILURE(dictate(turns));
    } else {
        // The last one as dictate() has it, up to its text's delivery, where the quit comes.
        ASSERT_TRUE(terminalInFront());
        const int startedBefore = count("\"event\":\"recording_started\"");
        const int deliveredBefore = count("\"event\":\"injection_outcome\"");
        ASSERT_TRUE(clients_.x11->postKey(kDictationHotkey, true, 0));
        ASSERT_TRUE(waitUntil([&] { return count("\"event\":\"recording_started\"") > startedBefore; },
                              std::chrono::milliseconds(10000)));
        pulse_->startPlaying(sentence_);
        ASSERT_TRUE(waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::milliseconds(30000)));
        ASSERT_TRUE(pulse_->waitForPlayed());
        pause(300);
        ASSERT_TRUE(clients_.x11->postKey(kDictationHotkey, false, 0));
        ASSERT_TRUE(waitUntil([&] { return count("\"event\":\"injection_outcome\"") > deliveredBefore; },
                              std::chrono::milliseconds(30000)));
    }
    const auto windowsShown = [&] {
        int shown = 0;
        for (const WindowInfo& w : clients_.x11->windowList().value_or(QList<WindowInfo>{}))
            shown += w.ownerProcessIdentifier == programPid_ && w.isOnscreen;
        return shown;
    };
    const int shownBefore = windowsShown();
    const QString traceFile = root_.filePath(QStringLiteral("quit.trace"));
    QProcess strace;
    if (traced) {
        strace.setProcessChannelMode(QProcess::MergedChannels);
        strace.start(QStringLiteral("strace"),
                     {QStringLiteral("-k"), QStringLiteral("-p"), QString::number(programPid_), QStringLiteral("-ttt"),
                      QStringLiteral("-T"), QStringLiteral("-o"), traceFile});
        ASSERT_TRUE(strace.waitForStarted(10000)) << "no strace";
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(traceFile).size() > 0; }, std::chrono::milliseconds(10000)))
            << "strace did not attach: " << strace.readAll().constData();
    }
    const qsizetype logBefore = log().size();
    const auto now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    QElapsedTimer quit;
    quit.start();
    const double signalledAt = now();
    ::kill(pid_t(programPid_), SIGTERM);
    qint64 windowsGoneMs = -1;
    waitUntil(
        [&] {
            if (windowsGoneMs < 0 && windowsShown() == 0) windowsGoneMs = quit.elapsed();
            return program_.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(30000));
    const qint64 quitMs = quit.elapsed();
    ASSERT_EQ(program_.state(), QProcess::NotRunning) << "the program did not end";
    if (windowsGoneMs < 0) windowsGoneMs = quitMs;
    QStringList stalls;
    for (const QByteArray& line : log().mid(logBefore).split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const QString phase = record.value(u"phase").toString();
        if (phase == u"main_thread_stall" || phase == u"main_thread_recovered")
            stalls << phase.mid(12) + u':' + QString::number(record.value(u"stall_ms").toInteger()) +
                          QStringLiteral("ms");
    }
    std::printf("measure: quit_after_soak dictations=%d quit_ms=%lld windows_gone_ms=%lld windows_before=%d "
                "exit=%d %s stalls=[%s]\n",
                turns, quitMs, windowsGoneMs, shownBefore, program_.exitCode(),
                program_.exitStatus() == QProcess::NormalExit ? "normal" : "crashed", qPrintable(stalls.join(u' ')));
    if (traced) {
        strace.waitForFinished(10000);
        const GuiThreadTrace trace = GuiThreadTrace::read(traceFile);
        for (const GuiThreadTrace::Call& call : trace.calls)
            if (call.start >= signalledAt && call.end - call.start >= 0.050 && !GuiThreadTrace::isWait(call.name))
                std::printf("measure: quit_after_soak_wait %.0fms after the signal: %s %.0fms %s\n",
                            (call.start - signalledAt) * 1000, call.name.constData(), (call.end - call.start) * 1000,
                            call.programFrames().constData());
    }
    std::fflush(stdout);
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
}

} // namespace
} // namespace ostrel::test
