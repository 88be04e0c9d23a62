#include "RealAgentSupport.h"

#include <QDir>
#include <QFileInfo>

namespace ostrel::test {

QList<qint64> processesRunning(const QString& path) {
    QList<qint64> pids;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) return pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe == real || exe.startsWith(real + u'/')) pids << pid;
    }
    return pids;
}

ScopedEnvironment::ScopedEnvironment(const std::vector<const char*>& unset,
                                     const std::vector<std::pair<const char*, QByteArray>>& set) {
    auto keep = [this](const char* name) { saved_.emplace_back(QByteArray(name), qgetenv(name)); };
    for (const char* name : unset) {
        keep(name);
        qunsetenv(name);
    }
    for (const auto& [name, value] : set) {
        keep(name);
        qputenv(name, value);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.isNull())
            qunsetenv(it->first.constData());
        else
            qputenv(it->first.constData(), it->second);
    }
}

} // namespace ostrel::test
