#pragma once
// What the capture benchmarks share: their window sizes (QHD and 4K), an editor's window on the
// simulated desktop showing a detailed picture (a page of text lines), and the process's peak
// resident memory and page faults so far.

#include "BenchSmoke.h"
#include "platform/sim/SimDesktop.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace ostrel::bench {

// 2560 x 1440 and 3840 x 2160 windows (the arguments: width, height), 20 captures 3 times.
inline void captureSizes(benchmark::internal::Benchmark* b) {
    b->Args({2560, 1440})
        ->Args({3840, 2160})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(count(20))
        ->Repetitions(count(3));
}

inline QImage windowPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 245));
    QPainter painter(&image);
    for (int y = 0; y < height; y += 24) {
        painter.fillRect(40, y + 6, 400 + (y * 37) % 1800, 12, QColor(40, 40, 40));
        painter.fillRect(0, y, width, 1, QColor(220, 220, 230));
    }
    painter.end();
    return image;
}

// An editor's window on the simulated desktop, installed with screen recording allowed.
struct EditorWindow {
    std::shared_ptr<SimDesktop> desktop;
    quint32 number = 0;

    static EditorWindow install() {
        EditorWindow editor;
        editor.desktop = std::make_shared<SimDesktop>();
        editor.desktop->install();
        editor.desktop->setScreenRecordingAllowed(true);
        const qint64 pid = editor.desktop->launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
        editor.number = editor.desktop->addWindow(pid, CGRect(0, 0, 2560, 1440), QStringLiteral("Document"));
        return editor;
    }
    // At this size, showing a picture of it.
    void show(int width, int height) const {
        desktop->moveWindow(number, CGRect(0, 0, width, height));
        desktop->setWindowImage(number, windowPicture(width, height));
    }
};

// This program's own peak (VmHWM). getrusage's ru_maxrss is no use here: it keeps the peak of the
// process it was started from, so glibc's heap's run, a child of the program's, would show the
// parent's peak and add nothing to it.
inline double peakResidentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

inline double minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

} // namespace ostrel::bench
