#include "browserbridge/NativeHostCheck.h"

#include "foundation/Loc.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace ostrel {

QString NativeHostCheck::manifestDirectory() {
    // configuration() is <config home>/Ostrel; the browsers keep theirs beside it.
    return QFileInfo(AppPaths::shared().configuration()).path() + QStringLiteral("/google-chrome/NativeMessagingHosts");
}

std::optional<QJsonObject> NativeHostCheck::readManifest() {
    QFile file(manifestDirectory() + QLatin1Char('/') + kManifestName);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A manifest is a few hundred bytes; a huge file is not one.
    const QByteArray data = file.read(1024 * 1024);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QString> NativeHostCheck::allowedExtensionID() {
    const auto manifest = readManifest();
    if (!manifest || manifest->isEmpty()) return std::nullopt;
    const QJsonValue origins = manifest->value(QStringLiteral("allowed_origins"));
    if (!origins.isArray()) return std::nullopt;
    const QJsonArray array = origins.toArray();
    for (const QJsonValue& v : array) {
        if (!v.isString()) return std::nullopt; // not an array of texts
    }
    static const QString prefix = QStringLiteral("chrome-extension://");
    for (const QJsonValue& v : array) {
        const QString origin = v.toString();
        if (!origin.startsWith(prefix)) continue;
        const QStringList pieces = origin.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) return pieces.first();
    }
    return std::nullopt;
}

NativeHostStatus NativeHostCheck::currentStatus(UserDefaults& defaults) {
    NativeHostStatus status;
    const QString id = trimmedWhitespaceAndNewlines(defaults.stringForKey(kExtensionIdKey)).toLower();
    if (!id.isEmpty()) status.extensionID = id;
    if (status.extensionID) {
        const auto allowed = allowedExtensionID();
        status.manifestAllowsExtension = allowed && *allowed == *status.extensionID;
    }
    return status;
}

NativeHostStatus NativeHostCheck::currentStatus() { return currentStatus(UserDefaults::standard()); }

QString NativeHostCheck::statusText() {
    const NativeHostStatus status = currentStatus();
    const bool ready = status.extensionID && status.manifestAllowsExtension;
    return Loc::shared().t(ready ? QStringLiteral("widget.statusOpenChromeConnect")
                                 : QStringLiteral("widget.statusConfigureExtension"));
}

} // namespace ostrel
