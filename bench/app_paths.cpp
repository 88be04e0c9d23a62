// The cost of opening a folder of the program's own, which every file it writes there pays.
// BM_OpenOwnFolder: a folder three levels inside the data folder once the data folder was reached
// and is held (every write after the first). BM_ReachOwnFolder: the first open after the folders
// were installed, which walks the way from "/" and reads each link on it (once a folder a run, at
// the start). BM_OpenOtherFolder: a folder outside them, opened a step at a time from "/", as every
// write once opened its folder. The data folder is reached through two links, one relative.

#include "runtime/AppPaths.h"
#include "runtime/Environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <unistd.h>

using namespace ostrel;

namespace {

struct Layout {
    QTemporaryDir dir;
    QString base = dir.path();

    // <base>/<name>/data/Ostrel -> ../disk/Ostrel, <base>/<name>/disk -> <base>/<name>/store, and
    // three folders inside it.
    std::shared_ptr<AppPaths> paths(const QString& name) const {
        const QString at = base + u'/' + name;
        QDir().mkpath(at + QStringLiteral("/store/Ostrel/namespaces/user-1/history"));
        QDir().mkpath(at + QStringLiteral("/data"));
        QFile::link(at + QStringLiteral("/store"), at + QStringLiteral("/disk"));
        ::symlink("../disk/Ostrel", QFile::encodeName(at + QStringLiteral("/data/Ostrel")).constData());
        return std::make_shared<AppPaths>(Environment({{QStringLiteral("HOME"), at},
                                                       {QStringLiteral("XDG_DATA_HOME"), at + QStringLiteral("/data")},
                                                       {QStringLiteral("XDG_CONFIG_HOME"), at + QStringLiteral("/c")},
                                                       {QStringLiteral("XDG_CACHE_HOME"), at + QStringLiteral("/k")}}));
    }
};

const QString kInside = QStringLiteral("/namespaces/user-1/history");

void openAndClose(const QString& folder, benchmark::State& state) {
    const int fd = AppPaths::openDirectory(folder);
    if (fd < 0) state.SkipWithError("the folder could not be opened");
    ::close(fd);
}

void BM_OpenOwnFolder(benchmark::State& state) {
    const Layout layout;
    const std::shared_ptr<AppPaths> paths = layout.paths(QStringLiteral("a"));
    AppPaths::install(paths);
    const QString folder = paths->applicationSupport() + kInside;
    for (auto _ : state) openAndClose(folder, state);
}
BENCHMARK(BM_OpenOwnFolder);

void BM_ReachOwnFolder(benchmark::State& state) {
    const Layout layout;
    // Installing the other folders lets go of the one held.
    const std::shared_ptr<AppPaths> both[] = {layout.paths(QStringLiteral("a")), layout.paths(QStringLiteral("b"))};
    int n = 0;
    for (auto _ : state) {
        const std::shared_ptr<AppPaths>& paths = both[n++ % 2];
        AppPaths::install(paths);
        openAndClose(paths->applicationSupport() + kInside, state);
    }
}
BENCHMARK(BM_ReachOwnFolder);

void BM_OpenOtherFolder(benchmark::State& state) {
    const Layout layout;
    AppPaths::install(layout.paths(QStringLiteral("a")));
    layout.paths(QStringLiteral("other"));
    const QString folder = layout.base + QStringLiteral("/other/store/Ostrel") + kInside;
    for (auto _ : state) openAndClose(folder, state);
}
BENCHMARK(BM_OpenOtherFolder);

} // namespace

BENCHMARK_MAIN();
