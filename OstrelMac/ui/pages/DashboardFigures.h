#pragma once
// What the dashboard shows, computed from the account's history each time the page is drawn: the
// five card figures and their texts, and the newest timeline rows with their titles. Nothing is
// stored; every value has a defined form without a history store.

#include "history/HistoryTimeline.h"
#include "runtime/Calendar.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class HistoryStore;
class Loc;

// "999", "1.5K", "2.5M"; the unit is chosen from the count before rounding (999,950 is "1000.0K").
QString formatCount(qint64 count);
// "+3 this week", or the no-activity text below 1.
QString weeklyTrendText(qint64 count, const Loc& loc);
// "—" while the quota is unknown, "0m" without a history, else hours or minutes of `seconds`.
QString dashboardDurationText(bool hasQuota, bool hasHistory, double seconds);

inline constexpr int dashboardRecentLimit = 5;

// The numbers behind the figures and the newest timeline rows, read from a snapshot of the
// history. Pure and free of shared services, so it runs off the GUI thread over a long history.
struct DashboardStats {
    bool hasHistory = false;
    int transcripts = 0, questions = 0, prompts = 0;
    // Items of each kind at or after the cut-off.
    int recentTranscripts = 0, recentQuestions = 0, recentPrompts = 0;
    double totalSeconds = 0, savedSeconds = 0;
    QList<HistoryTimelineRow> recent;

    static DashboardStats compute(const QList<HistoryItem>& items, const QDateTime& cutoff);
    // The start of the trends' seven days: `now` seven calendar days back, or `now` itself when
    // the calendar cannot form that date.
    static QDateTime trendCutoff(const QDateTime& now, const Calendar& calendar);
};

struct DashboardFigures {
    QString transcriptions, questions, prompts;
    QString transcriptTrend, questionTrend, promptTrend;
    QString totalUsage, timeSaved;

    static DashboardFigures make(const DashboardStats& stats, bool hasQuota, const Loc& loc);
    static DashboardFigures compute(const HistoryStore* store, bool hasQuota, const Loc& loc, const Calendar& calendar);
};

struct DashboardRecentRow {
    HistoryTimelineRow row;
    // The item, or a conversation's newest turn.
    HistoryItem item;
    QString title;
    // The turn count of a conversation of two turns or more.
    std::optional<QString> detail;
    // A conversation of two turns or more reopens as a whole.
    bool opensConversation = false;
};

// The newest timeline rows, a Quick Answer conversation counting as one; none without a store.
QList<DashboardRecentRow> dashboardRecentRows(const QList<HistoryTimelineRow>& timeline, const Loc& loc);
QList<DashboardRecentRow> dashboardRecentRows(const HistoryStore* store, const Loc& loc);

} // namespace ostrel
