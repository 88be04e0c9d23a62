#pragma once
// Calendar arithmetic in one time zone and locale, which callers inject: "same day", start of
// day, whole days between two dates and month names. Days of 23 and 25 hours exist, so days are
// counted on local dates, never by dividing seconds.

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace ostrel {

class Calendar {
public:
    Calendar(QTimeZone timeZone, QLocale locale) : zone_(std::move(timeZone)), locale_(std::move(locale)) {}
    // The user's current time zone and locale.
    static Calendar current() { return Calendar(QTimeZone::systemTimeZone(), QLocale()); }

    const QTimeZone& timeZone() const { return zone_; }
    const QLocale& locale() const { return locale_; }

    QDate localDate(const QDateTime& date) const { return date.toTimeZone(zone_).date(); }
    bool isSameDay(const QDateTime& a, const QDateTime& b) const { return localDate(a) == localDate(b); }
    // Whole days from the start of a's day to the start of b's day (negative when b is earlier).
    qint64 daysBetween(const QDateTime& a, const QDateTime& b) const { return localDate(a).daysTo(localDate(b)); }
    // The same wall-clock time `days` calendar days later (earlier when negative), in UTC.
    QDateTime addingDays(const QDateTime& date, int days) const { return date.toTimeZone(zone_).addDays(days).toUTC(); }
    // `pattern` in the calendar's zone with the locale's month and day names ("MMM d").
    QString format(const QDateTime& date, const QString& pattern) const {
        return locale_.toString(date.toTimeZone(zone_), pattern);
    }

private:
    QTimeZone zone_;
    QLocale locale_;
};

} // namespace ostrel
