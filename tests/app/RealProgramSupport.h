#pragma once
// Starting the real program against a local fake backend: its folder and a signed-in data root.

#include "support/runtime/HelperProgram.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <string>
#include <unistd.h>

namespace ostrel::test {

// The user a signed-in root holds.
inline const QString kSignedInUserID = QStringLiteral("7C3A1F52-2B4D-4C8E-9A1B-3D5E7F901234");

// A folder for the program: `program` linked in (a program finds its resources and Info.json
// beside itself), this build's resources and plugins, and an Info.json whose backend and sign-in
// service are the fake backend.
inline bool makeProgramFolder(const QString& folder, const QString& programPath, const QString& baseURL,
                              std::string* failure) {
    const QFileInfo program(programPath);
    const QString built = QFileInfo(helperProgram(OSTREL_PROGRAM)).absolutePath();
    const QString linked = folder + QStringLiteral("/OstrelMac");
    if (::link(QFile::encodeName(program.absoluteFilePath()).constData(), QFile::encodeName(linked).constData()) != 0 &&
        !QFile::copy(program.absoluteFilePath(), linked)) {
        *failure = "the program cannot be linked or copied into " + folder.toStdString();
        return false;
    }
    for (const char* name : {"Resources", "plugins"})
        QFile::link(built + u'/' + QLatin1String(name), folder + u'/' + QLatin1String(name));
    QFile info(built + QStringLiteral("/Info.json"));
    if (!info.open(QIODevice::ReadOnly)) {
        *failure = "no Info.json beside the program";
        return false;
    }
    QJsonObject object = QJsonDocument::fromJson(info.readAll()).object();
    object.insert(QStringLiteral("OstrelBackendURL"), baseURL);
    object.insert(QStringLiteral("SUPABASE_URL"), baseURL);
    object.insert(QStringLiteral("SUPABASE_ANON_KEY"), QStringLiteral("anon"));
    QFile out(folder + QStringLiteral("/Info.json"));
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(object).toJson()) > 0;
}

inline bool writePrivateFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size();
}

// A data root whose user is signed in (a stored session that stays fresh for the run) and has
// been through the onboarding: its folders, and secrets.json and defaults.json (with
// `moreDefaults`, in their stored form) in `filesFolder`.
inline bool makeSignedInRoot(const QString& root, const QString& filesFolder, const QJsonObject& moreDefaults = {}) {
    for (const char* folder : {"data", "config", "cache", "run"}) QDir(root).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject session{
        {QStringLiteral("access_token"), QStringLiteral("token")},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), 86400},
        {QStringLiteral("expires_at"), now + 86400},
        {QStringLiteral("refresh_token"), QStringLiteral("refresh")},
        {QStringLiteral("user"),
         QJsonObject{{QStringLiteral("id"), kSignedInUserID}, {QStringLiteral("email"), "measure@example.com"}}},
    };
    const QJsonObject secrets{{QStringLiteral("supabase.auth.supabase.auth.token"),
                               QString::fromLatin1(QJsonDocument(session).toJson(QJsonDocument::Compact).toBase64())}};
    QJsonObject defaults{
        {QStringLiteral("onboarding.completed"), QJsonObject{{QStringLiteral("bool"), true}}},
        {QStringLiteral("settings.memoryLink.hasSeenIntro"), QJsonObject{{QStringLiteral("bool"), true}}},
    };
    for (auto it = moreDefaults.begin(); it != moreDefaults.end(); ++it) defaults.insert(it.key(), it.value());
    return writePrivateFile(filesFolder + QStringLiteral("/secrets.json"), QJsonDocument(secrets).toJson()) &&
           writePrivateFile(filesFolder + QStringLiteral("/defaults.json"), QJsonDocument(defaults).toJson());
}

} // namespace ostrel::test
