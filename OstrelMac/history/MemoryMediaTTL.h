#pragma once
// Deletes the images in the history items' folders once they are older than the chosen number
// of days ("settings.memoryLink.mediaRetentionDays", 90 when absent, below 1 off), at most once a
// day across all namespaces ("settings.memoryLink.mediaTTL.lastRunEpoch", seconds since 1970).
// Items, memories and every other file stay. Logs "memory_media_ttl_cleanup" for each sweep.

#include "account/Namespace.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace ostrel {

class AppPaths;
class UserDefaults;

class MemoryMediaTTL {
public:
    enum class Skip { retentionOff, throttled };

    struct SweepResult {
        qint64 scanned = 0; // image files looked at
        qint64 deleted = 0;
        qint64 bytes = 0; // sizes of the removed files
        qint64 failed = 0;
        std::optional<Skip> skipped{};
        friend bool operator==(const SweepResult&, const SweepResult&) = default;
    };

    // Throws SandboxedFileAccessError for a namespace without a folder. Creates nothing.
    MemoryMediaTTL(const Namespace& ns, UserDefaults& defaults);
    MemoryMediaTTL(const Namespace& ns, UserDefaults& defaults, const AppPaths& paths);

    const QString& historyRoot() const { return historyRoot_; }
    int retentionDays() const;
    SweepResult sweepIfDue(const QDateTime& now, bool force = false);
    // Removes the images in item folders whose content changed before `cutoff`.
    SweepResult sweep(const QDateTime& cutoff);

    static inline const QString lastRunKey = QStringLiteral("settings.memoryLink.mediaTTL.lastRunEpoch");
    static inline const QString retentionDaysKey = QStringLiteral("settings.memoryLink.mediaRetentionDays");

private:
    QString historyRoot_;
    UserDefaults& defaults_;
};

} // namespace ostrel
