#include "account/StateFile.h"

#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/RegularFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtDebug>
#include <cmath>

namespace ostrel::statefile {

double referenceSeconds(const QDateTime& date) {
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QDateTime dateFromReferenceSeconds(double seconds) {
    // Years 1 to 9999; beyond them the milliseconds would wrap into some other date.
    constexpr double kFirst = -62135596800.0 - kReferenceDateOffset; // 0001-01-01T00:00:00Z
    constexpr double kEnd = 253402300800.0 - kReferenceDateOffset;   // 10000-01-01T00:00:00Z
    if (!std::isfinite(seconds) || seconds < kFirst || seconds >= kEnd)
        throw DecodingError(QString(), QStringLiteral("%1 seconds is no date in the years 1-9999").arg(seconds));
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kReferenceDateOffset) * 1000.0)), Qt::UTC);
}

namespace {

std::optional<QJsonObject> objectOf(const RegularFileReader::Result& read) {
    if (!read.ok()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

} // namespace

std::optional<QJsonObject> readObject(const QString& path) { return objectOf(RegularFileReader::read(path)); }

std::optional<QJsonObject> readLinkedObject(const QString& path, StateFileLink::Resolution& found) {
    return objectOf(StateFileLink::read(path, RegularFileReader::kDefaultMaxBytes, &found));
}

bool writeAtomically(const QString& path, const QJsonObject& object) {
    if (const auto error = StateFileLink::write(path, QJsonDocument(object).toJson(QJsonDocument::Compact))) {
        qWarning("%s", qPrintable(*error));
        return false;
    }
    return true;
}

std::optional<QString> setAside(const QString& path, const Clock& clock) {
    const QString stamp = clock.now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target)) return std::nullopt;
    return target;
}

} // namespace ostrel::statefile
