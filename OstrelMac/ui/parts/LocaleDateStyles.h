#pragma once
// Dates and times in the styles of the user's locale. Qt's locales know a short and a long style;
// the medium styles are the long ones without the weekday or the time zone, months abbreviated.
// QLocale() (the system's, unless set otherwise) is the locale; any thread.

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

namespace ostrel {

// "Dec 29, 2026" in en_US, "29. Dez. 2026" in de_DE.
QString mediumDateFormat(const QLocale& locale);
// "h:mm:ss AP" in en_US, "HH:mm:ss" in de_DE.
QString mediumTimeFormat(const QLocale& locale);

QString fullDateText(const QDate& date, const QLocale& locale = QLocale());
QString mediumDateText(const QDate& date, const QLocale& locale = QLocale());
QString shortDateText(const QDate& date, const QLocale& locale = QLocale());
QString mediumTimeText(const QTime& time, const QLocale& locale = QLocale());
QString shortTimeText(const QTime& time, const QLocale& locale = QLocale());

} // namespace ostrel
