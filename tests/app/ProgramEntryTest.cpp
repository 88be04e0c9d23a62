// The program's entry sets glibc's heap arenas and thresholds before Qt starts: the real program,
// started offscreen on a private data root with a recorder of its mallopt calls preloaded.

#include "runtime/HeapSettings.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <malloc.h>

namespace ostrel::test {
namespace {

TEST(ProgramEntry, SetsTheHeapsArenasAndThresholdsBeforeQtStarts) {
    if (underSanitizer()) GTEST_SKIP() << "the sanitizer's allocator takes no thresholds, nor a preload before it";
    QTemporaryDir root;
    for (const char* folder : {"data", "config", "cache", "run"}) QDir(root.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString record = root.filePath(QStringLiteral("mallopt.txt"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_CI"), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_PRELOAD"), helperProgram(OSTREL_MALLOPT_RECORDER));
    env.insert(QStringLiteral("OSTREL_MALLOPT_RECORD"), record);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(helperProgram(OSTREL_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto launched = [&] {
        for (const QFileInfo& log : QDir(root.filePath(QStringLiteral("data/Ostrel/logs")))
                                        .entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(log.filePath());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("\"event\":\"app_launched\"")) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(launched, std::chrono::seconds(60))) << "no launch record";
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the program made no mallopt call";
    const QByteArray calls = file.readAll();
    const HeapSettings& set = HeapSettings::program;
    const std::pair<int, qulonglong> expected[] = {{M_ARENA_MAX, qulonglong(set.arenas)},
                                                   {M_MMAP_THRESHOLD, qulonglong(set.mmapThreshold)},
                                                   {M_TRIM_THRESHOLD, qulonglong(set.trimThreshold)}};
    for (const auto& [parameter, value] : expected)
        EXPECT_TRUE(calls.contains(QByteArray::number(parameter) + ' ' + QByteArray::number(value) + " before\n"))
            << parameter << ": " << calls.toStdString();
    EXPECT_FALSE(calls.contains("after")) << calls.toStdString();
}

} // namespace
} // namespace ostrel::test
