#include "ui/pages/DashboardFigures.h"

#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "runtime/Clock.h"

namespace ostrel {

using namespace Qt::StringLiterals;

QString formatCount(qint64 count) {
    // Formatted without the locale: the separator is always a full stop.
    if (count >= 1'000'000) return QString::number(double(count) / 1'000'000.0, 'f', 1) + u'M';
    if (count >= 1000) return QString::number(double(count) / 1000.0, 'f', 1) + u'K';
    return QString::number(count);
}

QString weeklyTrendText(qint64 count, const Loc& loc) {
    if (count < 1) return loc.t(u"dashboard.noActivity"_s);
    return u'+' + QString::number(count) + u' ' + loc.t(u"dashboard.thisWeek"_s);
}

QString dashboardDurationText(bool hasQuota, bool hasHistory, double seconds) {
    if (!hasQuota) return u"\u2014"_s;
    if (!hasHistory) return u"0m"_s;
    return formatHoursOrMinutes(seconds);
}

DashboardStats DashboardStats::compute(const QList<HistoryItem>& items, const QDateTime& cutoff) {
    using Type = HistoryItem::ItemType;
    DashboardStats stats;
    stats.hasHistory = true;
    for (const HistoryItem& item : items) {
        const bool recent = item.timestamp >= cutoff;
        switch (item.type) {
        case Type::transcript:
            ++stats.transcripts;
            stats.recentTranscripts += recent;
            break;
        case Type::qa:
            ++stats.questions;
            stats.recentQuestions += recent;
            break;
        case Type::prompt:
            ++stats.prompts;
            stats.recentPrompts += recent;
            break;
        }
    }
    stats.totalSeconds = HistoryStore::totalDurationSeconds(items);
    stats.savedSeconds = HistoryStore::estimatedTimeSavedSeconds(items);
    stats.recent = HistoryStore::timelineRows(items, dashboardRecentLimit);
    return stats;
}

QDateTime DashboardStats::trendCutoff(const QDateTime& now, const Calendar& calendar) {
    const QDateTime cutoff = calendar.addingDays(now, -7);
    return cutoff.isValid() ? cutoff : now;
}

DashboardFigures DashboardFigures::make(const DashboardStats& stats, bool hasQuota, const Loc& loc) {
    DashboardFigures f;
    f.transcriptions = formatCount(stats.transcripts);
    f.questions = formatCount(stats.questions);
    f.prompts = formatCount(stats.prompts);
    f.transcriptTrend = weeklyTrendText(stats.recentTranscripts, loc);
    f.questionTrend = weeklyTrendText(stats.recentQuestions, loc);
    f.promptTrend = weeklyTrendText(stats.recentPrompts, loc);
    f.totalUsage = dashboardDurationText(hasQuota, stats.hasHistory, stats.totalSeconds);
    f.timeSaved = dashboardDurationText(hasQuota, stats.hasHistory, stats.savedSeconds);
    return f;
}

DashboardFigures DashboardFigures::compute(const HistoryStore* store, bool hasQuota, const Loc& loc,
                                           const Calendar& calendar) {
    if (!store) return make(DashboardStats{}, hasQuota, loc);
    return make(
        DashboardStats::compute(store->itemsSnapshot(), DashboardStats::trendCutoff(Clock::shared().now(), calendar)),
        hasQuota, loc);
}

QList<DashboardRecentRow> dashboardRecentRows(const QList<HistoryTimelineRow>& timeline, const Loc& loc) {
    QList<DashboardRecentRow> rows;
    for (const HistoryTimelineRow& entry : timeline) {
        DashboardRecentRow row;
        row.item = entry.representative();
        row.title = entry.title();
        if (const QAConversationGroup* group = entry.group(); group && group->turns.size() >= 2) {
            row.detail = loc.t(u"history.turnCount"_s).replace(u"%d"_s, QString::number(group->turns.size()));
            row.opensConversation = true;
        }
        row.row = entry;
        rows.append(std::move(row));
    }
    return rows;
}

QList<DashboardRecentRow> dashboardRecentRows(const HistoryStore* store, const Loc& loc) {
    if (!store) return {};
    return dashboardRecentRows(store->timelineRows(dashboardRecentLimit), loc);
}

} // namespace ostrel
