#include "history/MemoryMediaTTL.h"

#include "account/SandboxedFileAccess.h"
#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

MemoryMediaTTL::MemoryMediaTTL(const Namespace& ns, UserDefaults& defaults)
    : MemoryMediaTTL(ns, defaults, AppPaths::shared()) {}

MemoryMediaTTL::MemoryMediaTTL(const Namespace& ns, UserDefaults& defaults, const AppPaths& paths)
    : defaults_(defaults) {
    const auto directory = ns.directoryName();
    if (!directory) throw SandboxedFileAccessError(SandboxedFileAccessError::Case::namespaceHasNoDirectory);
    // The access would create the namespace folder; the sweep only reads what is there.
    const SandboxedFileAccess access(applicationSupportRoot(paths) + QStringLiteral("/namespaces/") + *directory);
    historyRoot_ = access.url(QStringLiteral("history"));
}

int MemoryMediaTTL::retentionDays() const {
    if (!defaults_.object(retentionDaysKey)) return 90;
    return int(defaults_.integerForKey(retentionDaysKey));
}

MemoryMediaTTL::SweepResult MemoryMediaTTL::sweepIfDue(const QDateTime& now, bool force) {
    const int days = retentionDays();
    if (days < 1) return SweepResult{0, 0, 0, 0, Skip::retentionOff};
    const double t = double(now.toMSecsSinceEpoch()) / 1000.0;
    if (!force) {
        if (const auto last = defaults_.numberForKey(lastRunKey); last && t - *last < 86400)
            return SweepResult{0, 0, 0, 0, Skip::throttled};
    }
    const SweepResult result = sweep(now.addSecs(-qint64(days) * 86400));
    defaults_.setDouble(lastRunKey, t);
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::memoryMediaTtlCleanup,
                            {{QStringLiteral("scanned"), result.scanned},
                             {QStringLiteral("deleted"), result.deleted},
                             {QStringLiteral("bytes"), result.bytes},
                             {QStringLiteral("failed"), result.failed}});
    return result;
}

MemoryMediaTTL::SweepResult MemoryMediaTTL::sweep(const QDateTime& cutoff) {
    SweepResult result;
    const QDir root(historyRoot_);
    if (!root.exists()) return result;
    for (const QFileInfo& folder : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QString name = folder.fileName();
        if (name.size() != 36 || QUuid::fromString(name).isNull()) continue;
        for (const QFileInfo& file : QDir(folder.filePath()).entryInfoList(QDir::Files | QDir::NoSymLinks)) {
            const QString suffix = file.suffix().toLower();
            if (suffix != u"jpg" && suffix != u"jpeg" && suffix != u"png") continue;
            ++result.scanned;
            const QDateTime modified = file.lastModified();
            if (!modified.isValid() || modified >= cutoff) continue;
            const qint64 size = file.size();
            if (QFile::remove(file.filePath())) {
                ++result.deleted;
                result.bytes += size;
            } else {
                ++result.failed;
            }
        }
    }
    return result;
}

} // namespace ostrel
