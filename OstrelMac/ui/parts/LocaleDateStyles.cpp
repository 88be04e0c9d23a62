#include "ui/parts/LocaleDateStyles.h"

#include <QList>

namespace ostrel {

namespace {

// One piece of a Qt date or time format: a run of one pattern letter, or literal text (quoted
// text keeps its quotes).
struct Token {
    QString text;
    QChar letter; // null for literal text
};

bool isPatternLetter(QChar c) { return c.isLetter() && c.unicode() < 128; }

QList<Token> tokens(const QString& format) {
    QList<Token> out;
    auto literal = [&](QChar c) {
        if (out.isEmpty() || !out.last().letter.isNull()) out.append({QString(), QChar()});
        out.last().text += c;
    };
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            qsizetype end = format.indexOf(u'\'', i + 1);
            if (end < 0) end = format.size() - 1;
            for (qsizetype k = i; k <= end; ++k) literal(format.at(k));
            i = end;
        } else if (isPatternLetter(c)) {
            qsizetype end = i;
            while (end + 1 < format.size() && format.at(end + 1) == c) ++end;
            out.append({format.mid(i, end - i + 1), c});
            i = end;
        } else {
            literal(c);
        }
    }
    return out;
}

// A literal that only separates (spaces and commas) goes with the field it stood beside.
bool isSeparator(const Token& t) {
    if (!t.letter.isNull()) return false;
    for (QChar c : t.text)
        if (!c.isSpace() && c != u',') return false;
    return true;
}

template <class Drop>
QString without(const QString& format, Drop drop) {
    QList<Token> list = tokens(format);
    for (qsizetype i = 0; i < list.size();) {
        if (list.at(i).letter.isNull() || !drop(list.at(i))) {
            ++i;
            continue;
        }
        list.removeAt(i);
        if (i > 0 && isSeparator(list.at(i - 1)))
            list.removeAt(--i);
        else if (i < list.size() && isSeparator(list.at(i)))
            list.removeAt(i);
    }
    QString out;
    for (const Token& t : list) out += t.text;
    return out.trimmed();
}

} // namespace

QString mediumDateFormat(const QLocale& locale) {
    QString format = without(locale.dateFormat(QLocale::LongFormat),
                             [](const Token& t) { return t.letter == u'd' && t.text.size() >= 3; });
    QList<Token> list = tokens(format);
    QString out;
    for (const Token& t : list) out += t.letter == u'M' && t.text.size() == 4 ? QStringLiteral("MMM") : t.text;
    return out;
}

QString mediumTimeFormat(const QLocale& locale) {
    return without(locale.timeFormat(QLocale::LongFormat), [](const Token& t) { return t.letter == u't'; });
}

QString fullDateText(const QDate& date, const QLocale& locale) { return locale.toString(date, QLocale::LongFormat); }

QString mediumDateText(const QDate& date, const QLocale& locale) {
    return locale.toString(date, mediumDateFormat(locale));
}

QString shortDateText(const QDate& date, const QLocale& locale) { return locale.toString(date, QLocale::ShortFormat); }

QString mediumTimeText(const QTime& time, const QLocale& locale) {
    return locale.toString(time, mediumTimeFormat(locale));
}

QString shortTimeText(const QTime& time, const QLocale& locale) { return locale.toString(time, QLocale::ShortFormat); }

} // namespace ostrel
