#include "runtime/InternetDateTime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace ostrel {

std::optional<QDateTime> parseInternetDateTime(QStringView text, SecondFractions fractions) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:?\d{2})$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const bool hasFraction = m.capturedLength(7) > 0;
    if (hasFraction && fractions == SecondFractions::refused) return std::nullopt;
    const QDate date(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
    const QString fraction = m.captured(7).left(3).leftJustified(3, QLatin1Char('0'));
    const QTime time(m.capturedView(4).toInt(), m.capturedView(5).toInt(), m.capturedView(6).toInt(),
                     hasFraction ? fraction.toInt() : 0);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = m.captured(8);
    if (zone != QLatin1String("Z")) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    const QDateTime result = QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
    if (!result.isValid()) return std::nullopt;
    return result;
}

} // namespace ostrel
