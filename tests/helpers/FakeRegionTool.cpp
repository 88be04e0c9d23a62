// A stand-in for the interactive region tool, called as "<program> [options] PATH". It writes a
// PNG of --size WxH (50x40 by default) at PATH and exits 0, unless told otherwise:
//   --geometry G   prints G ("WxH+X+Y") on standard output after writing the file
//   --exit N       exits N at once without writing anything
//   --wait DIR     plays the user: creates DIR/waiting-<pid>, then waits until DIR/go-<pid>
//                  (write and exit 0) or DIR/abort-<pid> (exit 1, nothing written) appears
//   --late-file    when terminated while waiting, writes the file anyway, then creates
//                  DIR/wrote-<pid> and exits 0 (a tool that finished just as it was stopped)

#include <QFile>
#include <QImage>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t terminated = 0;
void onTerm(int) { terminated = 1; }
} // namespace

int main(int argc, char** argv) {
    QString path, geometry, waitDir;
    int width = 50, height = 40;
    bool lateFile = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const auto next = [&]() { return i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString(); };
        if (arg == QLatin1String("--geometry"))
            geometry = next();
        else if (arg == QLatin1String("--exit"))
            return next().toInt();
        else if (arg == QLatin1String("--wait"))
            waitDir = next();
        else if (arg == QLatin1String("--late-file"))
            lateFile = true;
        else if (arg == QLatin1String("--size")) {
            const QStringList parts = next().split(QLatin1Char('x'));
            width = parts.value(0).toInt();
            height = parts.value(1).toInt();
        } else
            path = arg;
    }
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: %s [options] PATH\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, onTerm);
    if (!waitDir.isEmpty()) {
        const QString pid = QString::number(::getpid());
        const QString waiting = waitDir + QStringLiteral("/waiting-") + pid;
        QFile(waiting).open(QIODevice::WriteOnly);
        for (;;) {
            if (terminated) {
                if (!lateFile) {
                    QFile::remove(waiting);
                    return 143;
                }
                QImage late(width, height, QImage::Format_RGB32);
                late.fill(Qt::black);
                late.save(path, "PNG");
                QFile(waitDir + QStringLiteral("/wrote-") + pid).open(QIODevice::WriteOnly);
                QFile::remove(waiting);
                return 0;
            }
            if (QFile::exists(waitDir + QStringLiteral("/abort-") + pid)) {
                QFile::remove(waiting);
                return 1;
            }
            if (QFile::exists(waitDir + QStringLiteral("/go-") + pid)) {
                QFile::remove(waiting);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    if (!image.save(path, "PNG")) return 3;
    if (!geometry.isEmpty()) std::printf("%s\n", geometry.toLocal8Bit().constData());
    return 0;
}
