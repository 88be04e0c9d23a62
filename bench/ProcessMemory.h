#pragma once
// A process's resident memory as /proc tells it: the whole of it, its anonymous part, and what
// one mapped file (a library) keeps resident.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ostrel::bench {

struct ResidentMemory {
    double rssMB = 0;
    double anonymousMB = 0;
};

// `pid` 0 is this process.
inline ResidentMemory residentMemory(qint64 pid = 0) {
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    ResidentMemory m;
    if (!status.open(QIODevice::ReadOnly)) return m;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const double kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
        if (line.startsWith("VmRSS:")) m.rssMB = kb / 1024.0;
        if (line.startsWith("RssAnon:")) m.anonymousMB = kb / 1024.0;
    }
    return m;
}

// Megabytes resident of the mappings whose path holds `name`.
inline double residentOfMappingMB(const QByteArray& name, qint64 pid = 0) {
    QFile smaps(pid ? QStringLiteral("/proc/%1/smaps").arg(pid) : QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return 0;
    double kb = 0;
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        if (!line.endsWith(" kB") && line.contains('-') && !line.startsWith("VmFlags"))
            inside = line.contains(name); // a mapping's header line
        else if (inside && line.startsWith("Rss:"))
            kb += line.mid(4).trimmed().split(' ').value(0).toDouble();
    }
    return kb / 1024.0;
}

} // namespace ostrel::bench
