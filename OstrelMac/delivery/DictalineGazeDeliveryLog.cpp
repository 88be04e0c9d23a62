#include "delivery/DictalineGazeDeliveryLog.h"

#include "foundation/AppLogger.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace ostrel {

namespace {

std::optional<QJsonValue> jsonValue(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return QJsonValue(d);
    }
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant& item : value.toList()) {
            const auto v = jsonValue(item);
            if (!v) return std::nullopt;
            array.append(*v);
        }
        return QJsonValue(array);
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const auto v = jsonValue(it.value());
            if (!v) return std::nullopt;
            object.insert(it.key(), *v);
        }
        return QJsonValue(object);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

DictalineGazeDeliveryLog& DictalineGazeDeliveryLog::shared() {
    return ServiceRegistry::instance().resolve<DictalineGazeDeliveryLog>([] {
        return std::make_shared<DictalineGazeDeliveryLog>(
            QDir(AppLogger::shared().logsDir()).filePath(QString::fromLatin1(fileName)));
    });
}

double DictalineGazeDeliveryLog::rounded(double value) {
    if (!std::isfinite(value)) return -1;
    return std::round(value * 1000.0) / 1000.0;
}

std::optional<QByteArray> DictalineGazeDeliveryLog::line(const QString& timestamp, const QString& phase,
                                                         const std::optional<QString>& sessionID,
                                                         const QVariantMap& fields) {
    QJsonObject entry{{QStringLiteral("ts"), timestamp},
                      {QStringLiteral("session_id"), sessionID.value_or(QStringLiteral("nil"))},
                      {QStringLiteral("phase"), phase}};
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (const auto v = jsonValue(it.value())) entry.insert(it.key(), *v);
    // Keys come out sorted; a slash is written escaped, as the log has always been written.
    QByteArray text = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    if (text.isEmpty()) return std::nullopt;
    text.replace("/", "\\/");
    return text;
}

void DictalineGazeDeliveryLog::append(const QString& phase, const std::optional<QString>& sessionID,
                                      const QVariantMap& fields) {
    const QString ts = Clock::shared().now().toUTC().toString(Qt::ISODate);
    const std::optional<QByteArray> text = line(ts, phase, sessionID, fields);
    if (!text) return;
    queue_.async([path = path_, bytes = *text + '\n'] {
        // Appending creates a missing file (and folder); a file that exists is never replaced, a
        // link in its place is, and what it names is never written.
        AppendFile file(path);
        file.append(bytes);
    });
}

void DictalineGazeDeliveryLog::flush() const {
    try {
        queue_.sync([] {});
    } catch (const CancellationError&) { // the queue has ended, and with it every write
    }
}

} // namespace ostrel
