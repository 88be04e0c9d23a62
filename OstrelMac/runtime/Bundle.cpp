#include "runtime/Bundle.h"

#include "runtime/AppPaths.h"
#include "runtime/RegularFileReader.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace ostrel {

namespace {

QString programDirectory() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

Bundle::Bundle(const QString& directory) : directory_(AppPaths::clean(QDir(directory).absolutePath())) {
    const QString path = directory_ + QStringLiteral("/Info.json");
    const RegularFileReader::Result read = RegularFileReader::read(path);
    if (!read.ok()) {
        infoLoadError_ = QStringLiteral("cannot read %1: %2")
                             .arg(path, read.missing() ? QStringLiteral("No such file or directory") : read.error);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        infoLoadError_ = QStringLiteral("malformed %1: %2")
                             .arg(path, doc.isNull() ? error.errorString() : QStringLiteral("not an object"));
        return;
    }
    info_ = doc.object();
}

Bundle& Bundle::main() {
    return ServiceRegistry::instance().resolve<Bundle>([] { return std::make_shared<Bundle>(programDirectory()); });
}

QString Bundle::resourceDirectory() const { return directory_ + QStringLiteral("/Resources"); }

std::optional<QString> Bundle::resourcePath(const QString& name) const {
    std::optional<QString> path = AppPaths::joinInside(resourceDirectory(), name);
    if (!path || !QFileInfo::exists(*path)) return std::nullopt;
    return path;
}

std::optional<QVariant> Bundle::infoValue(const QString& key) const {
    auto it = info_.constFind(key);
    if (it == info_.constEnd()) return std::nullopt;
    return it->toVariant();
}

QString Bundle::bundleIdentifier() const {
    const QString id = info_.value(QStringLiteral("CFBundleIdentifier")).toString();
    return id.isEmpty() ? QString::fromLatin1(kDefaultIdentifier) : id;
}

QString Bundle::shortVersion() const { return info_.value(QStringLiteral("CFBundleShortVersionString")).toString(); }

QString Bundle::buildNumber() const { return info_.value(QStringLiteral("CFBundleVersion")).toString(); }

} // namespace ostrel
