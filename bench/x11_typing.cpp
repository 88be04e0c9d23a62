// Typing 300 characters into a real Qt text field on a private Xvfb server, until the field
// reports them: XTest key events, with accented and CJK characters on spare key codes. And one
// paste of 300 characters: this program's pasteboard (in a helper on the same server) promises
// the text, Control-V makes the field ask for it.

#include "BenchSmoke.h"
#include "platform/linux/X11Desktop.h"
#include "runtime/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

struct Session {
    QProcess server;
    QProcess field;
    QProcess host; // this program's pasteboard on the server
    std::shared_ptr<X11Desktop> desktop;
    SystemClock clock;
    qsizetype length = 0;

    bool open() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return false;
        server.start(xvfb,
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(5000)) return false;
        while (!server.canReadLine())
            if (!server.waitForReadyRead(10000)) return false;
        const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();
        desktop = X11Desktop::connect(display, &clock);
        if (!desktop) return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        field.setProcessEnvironment(env);
        field.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_field_window"), {});
        if (!field.waitForStarted(5000) || !readLine().startsWith(QLatin1String("ready"))) return false;
        host.setProcessEnvironment(env);
        host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_clipboard_host"), {});
        if (!host.waitForStarted(5000) || hostReply(QStringLiteral("ready")).isEmpty()) return false;
        if (!desktop) return false;
        // Focus the field's window.
        for (int i = 0; i < 100; ++i) {
            for (const WindowInfo& w : desktop->windowList().value_or(QList<WindowInfo>{}))
                if (w.ownerProcessIdentifier == field.processId() && w.isOnscreen) {
                    desktop->activate(w.number);
                    QThread::msleep(200);
                    return true;
                }
            QThread::msleep(50);
        }
        return false;
    }
    QString readLine() {
        while (!field.canReadLine())
            if (!field.waitForReadyRead(5000)) return {};
        return QString::fromUtf8(field.readLine()).trimmed();
    }
    // The host's next line starting with `prefix`, or "" when none came.
    QString hostReply(const QString& prefix) {
        for (;;) {
            while (!host.canReadLine())
                if (!host.waitForReadyRead(5000)) return {};
            const QString line = QString::fromUtf8(host.readLine()).trimmed();
            if (line.startsWith(prefix)) return line;
        }
    }
    // Waits for the field to report `expected` characters in all.
    bool waitForLength(qsizetype expected) {
        for (;;) {
            const QString line = readLine();
            if (line.isEmpty()) return false;
            if (!line.startsWith(QLatin1String("text "))) continue;
            const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5).toLatin1()));
            if (text.size() >= expected) return true;
        }
    }
    ~Session() {
        host.kill();
        host.waitForFinished();
        field.kill();
        field.waitForFinished();
        desktop.reset();
        server.terminate();
        server.waitForFinished();
    }
};

Session* openSession() {
    static Session session;
    static const bool opened = session.open();
    return opened ? &session : nullptr;
}

void typeInto(benchmark::State& state, const QString& chunk) {
    Session* s = openSession();
    if (!s) {
        state.SkipWithError("no X server or field window");
        return;
    }
    Session& session = *s;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        session.desktop->typeText(chunk);
        session.length += chunk.size();
        if (!session.waitForLength(session.length)) {
            state.SkipWithError("the field did not report the text");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.SetLabel("300 characters until the field has them");
}

void BM_TypeAscii300(benchmark::State& state) {
    QString chunk;
    while (chunk.size() < 300) chunk += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    typeInto(state, chunk.left(300));
}

void BM_TypeMixed300(benchmark::State& state) {
    QString chunk;
    while (chunk.size() < 300) chunk += QStringLiteral("caf\u00e9 na\u00efve \u4e2d\u6587 ok ");
    typeInto(state, chunk.left(300));
}

void BM_PasteOnce300(benchmark::State& state) {
    Session* session = openSession();
    if (!session) {
        state.SkipWithError("no X server, field window or pasteboard host");
        return;
    }
    QString chunk;
    while (chunk.size() < 300) chunk += QStringLiteral("Pasted caf\u00e9 \u4e2d\u6587 text. ");
    chunk = chunk.left(300);
    const QByteArray command = "promise " + chunk.toUtf8().toPercentEncoding() + '\n';
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        session->host.write(command);
        if (session->hostReply(QStringLiteral("promised")).isEmpty()) {
            state.SkipWithError("the pasteboard host did not write");
            return;
        }
        session->desktop->postKey(0x09, true, EventFlag::command); // Control-V here
        session->desktop->postKey(0x09, false, EventFlag::command);
        session->length += chunk.size();
        if (!session->waitForLength(session->length)) {
            state.SkipWithError("the field did not report the pasted text");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (session->hostReply(QStringLiteral("receipt")).isEmpty()) {
            state.SkipWithError("no receipt for the paste");
            return;
        }
    }
    state.SetLabel("write, Control-V, until the field has the 300 characters");
}

} // namespace

BENCHMARK(BM_TypeAscii300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::count(10));
BENCHMARK(BM_TypeMixed300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::count(10));
BENCHMARK(BM_PasteOnce300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::count(10));

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
