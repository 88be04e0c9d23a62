#include "ui/DashboardFigures.h"

#include "foundation/Loc.h"
#include "history/HistoryStore.h"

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

DashboardFigures DashboardFigures::compute(const HistoryStore* store, bool hasQuota, const Loc& loc,
                                           const Calendar& calendar) {
    using Type = HistoryItem::ItemType;
    const auto recent = [&](Type type) { return store ? store->recentItemCount(type, calendar) : 0; };
    DashboardFigures f;
    f.transcriptions = formatCount(store ? store->transcriptCount() : 0);
    f.questions = formatCount(store ? store->quickAnswerCount() : 0);
    f.prompts = formatCount(store ? store->promptCount() : 0);
    f.transcriptTrend = weeklyTrendText(recent(Type::transcript), loc);
    f.questionTrend = weeklyTrendText(recent(Type::qa), loc);
    f.promptTrend = weeklyTrendText(recent(Type::prompt), loc);
    f.totalUsage = dashboardDurationText(hasQuota, store != nullptr, store ? store->totalDurationSeconds() : 0);
    f.timeSaved = dashboardDurationText(hasQuota, store != nullptr, store ? store->estimatedTimeSavedSeconds() : 0);
    return f;
}

QList<DashboardRecentRow> dashboardRecentRows(const HistoryStore* store, const Loc& loc) {
    QList<DashboardRecentRow> rows;
    if (!store) return rows;
    for (HistoryTimelineRow& timeline : store->timelineRows(dashboardRecentLimit)) {
        DashboardRecentRow row;
        row.item = timeline.representative();
        row.title = timeline.title();
        if (const QAConversationGroup* group = timeline.group(); group && group->turns.size() >= 2) {
            row.detail = loc.t(u"history.turnCount"_s).replace(u"%d"_s, QString::number(group->turns.size()));
            row.opensConversation = true;
        }
        row.row = std::move(timeline);
        rows.append(std::move(row));
    }
    return rows;
}

} // namespace ostrel
