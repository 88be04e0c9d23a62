// The retention purge, the dashboard's counters and the size of the history folder.

#include "account/StateFile.h"
#include "history/HistoryStore.h"
#include "runtime/Calendar.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"

#include <QDirIterator>
#include <QFileInfo>
#include <charconv>
#include <sys/stat.h>

namespace ostrel {

namespace {

std::optional<double> retentionSeconds(const std::optional<QString>& setting) {
    if (!setting) return std::nullopt;
    if (*setting == u"24 hours") return 86400.0;
    if (*setting == u"1 week") return 604800.0;
    if (*setting == u"1 month") return 2592000.0;
    return std::nullopt; // "Forever" and anything unknown
}

double defaultDuration(HistoryItem::ItemType type) {
    switch (type) {
    case HistoryItem::ItemType::transcript:
        return 30;
    case HistoryItem::ItemType::qa:
        return 60;
    case HistoryItem::ItemType::prompt:
        return 45;
    }
    return 0;
}

int countOf(const QList<HistoryItem>& items, HistoryItem::ItemType type) {
    return int(std::count_if(items.begin(), items.end(), [type](const HistoryItem& i) { return i.type == type; }));
}

QString fixed(double value, int precision) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

bool HistoryStore::purgeExpiredItems() {
    const auto period = retentionSeconds(defaults().stringForKey(QStringLiteral("settings.historyRetention")));
    if (!period) return false;
    const QDateTime cutoff = clock().now().addMSecs(-qint64(*period * 1000));
    QList<HistoryItem> kept;
    QList<QUuid> removed;
    for (const HistoryItem& item : items.get()) {
        if (item.timestamp < cutoff)
            removed.append(item.id);
        else
            kept.append(item);
    }
    if (!removed.isEmpty()) {
        items.set(std::move(kept));
        removeItemFolders(removed); // saves the list first
    }
    return true;
}

void HistoryStore::purgeExpiredItemsIfDue(double minimumInterval) {
    const QString key =
        QStringLiteral("com.ostrel.") + namespace_.storageIdentifier() + QStringLiteral(".lastHistoryPurgeAt");
    const double now = statefile::referenceSeconds(clock().now());
    if (const auto last = defaults().numberForKey(key); last && now - *last < minimumInterval) return;
    if (purgeExpiredItems()) defaults().setDouble(key, now);
}

int HistoryStore::transcriptCount() const { return countOf(items.get(), HistoryItem::ItemType::transcript); }
int HistoryStore::quickAnswerCount() const { return countOf(items.get(), HistoryItem::ItemType::qa); }
int HistoryStore::promptCount() const { return countOf(items.get(), HistoryItem::ItemType::prompt); }

int HistoryStore::recentItemCount(HistoryItem::ItemType type) const {
    return recentItemCount(type, Calendar::current());
}

int HistoryStore::recentItemCount(HistoryItem::ItemType type, const Calendar& calendar) const {
    const QDateTime cutoff = calendar.addingDays(clock().now(), -7);
    const QList<HistoryItem> snapshot = itemsSnapshot();
    return int(std::count_if(snapshot.begin(), snapshot.end(),
                             [&](const HistoryItem& item) { return item.type == type && item.timestamp >= cutoff; }));
}

double HistoryStore::totalDurationSeconds() const { return totalDurationSeconds(items.get()); }

double HistoryStore::estimatedTimeSavedSeconds() const { return estimatedTimeSavedSeconds(items.get()); }

double HistoryStore::totalDurationSeconds(const QList<HistoryItem>& items) {
    double total = 0;
    for (const HistoryItem& item : items) total += item.duration.value_or(defaultDuration(item.type));
    return total;
}

double HistoryStore::estimatedTimeSavedSeconds(const QList<HistoryItem>& items) {
    double total = 0;
    for (const HistoryItem& item : items)
        total += item.duration.value_or(defaultDuration(item.type)) * (item.type == HistoryItem::ItemType::qa ? 5 : 4);
    return total;
}

qint64 HistoryStore::storageSizeBytes(const QString& folder) {
    qint64 total = 0;
    // Hidden entries are neither counted nor entered; links are not followed.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        total += qint64(st.st_blocks) * 512;
    }
    return total;
}

QString formatHoursOrMinutes(double seconds) {
    const double hours = seconds / 3600;
    if (hours >= 1) return fixed(hours, 1) + QLatin1Char('h');
    return fixed(seconds / 60, 0) + QLatin1Char('m');
}

} // namespace ostrel
