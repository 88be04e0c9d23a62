#include "support/capture/RegionToolStandIn.h"
#include "support/runtime/HelperProgram.h"

#include "capture/ScreenCaptureManager.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ostrel::test {

RegionToolStandIn::RegionToolStandIn() = default;

QString RegionToolStandIn::program() { return test::helperProgram(OSTREL_FAKE_REGION_TOOL); }

void RegionToolStandIn::use(const QStringList& options) {
    QStringList command{program()};
    command << options;
    QString line;
    for (const QString& part : command) {
        if (!line.isEmpty()) line += QLatin1Char(' ');
        line += QLatin1Char('"') + part + QLatin1Char('"');
    }
    UserDefaults::standard().setString(ScreenCaptureManager::regionToolDefaultsKey, line);
}

void RegionToolStandIn::waiting(const QStringList& options) {
    QStringList all{QStringLiteral("--wait"), dir_.path()};
    all << options;
    use(all);
}

QStringList RegionToolStandIn::waitingTools() const {
    QFileInfoList entries = QDir(dir_.path()).entryInfoList({QStringLiteral("waiting-*")}, QDir::Files);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    QStringList pids;
    for (const QFileInfo& entry : entries) pids << entry.fileName().mid(8);
    return pids;
}

bool RegionToolStandIn::waitForWaitingTools(int count) const {
    return waitUntil([&] { return waitingTools().size() >= count; });
}

bool RegionToolStandIn::finishOldest(bool write) {
    const QStringList pids = waitingTools();
    if (pids.isEmpty()) return false;
    const QString pid = pids.front();
    QFile(dir_.filePath((write ? QStringLiteral("go-") : QStringLiteral("abort-")) + pid)).open(QIODevice::WriteOnly);
    return waitUntil([&] { return !waitingTools().contains(pid); });
}

bool RegionToolStandIn::wroteLateFile() const {
    return !QDir(dir_.path()).entryList({QStringLiteral("wrote-*")}, QDir::Files).isEmpty();
}

} // namespace ostrel::test
