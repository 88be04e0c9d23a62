// The real program started by a user whose settings, secrets and known accounts are links into
// their dotfiles folder, as a dotfile manager lays them out.

#include "RealProgramSupport.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

QByteArray linkedFileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(LinkedStateFilesStart, AUserWhoseStateFilesAreLinksToTheirDotfilesStaysSignedInAndInTheirLanguage) {
    FakeBackend backend;
    backend.setHandler([](const FakeBackend::Request& request) -> std::optional<FakeBackend::Reply> {
        if (request.path().startsWith(QLatin1String("/auth/v1/user")))
            return FakeBackend::Reply::json(
                200, QStringLiteral(R"({"id":"%1","email":"measure@example.com"})").arg(kSignedInUserID).toUtf8());
        return FakeBackend::Reply::envelope(200, QStringLiteral("ok"), QJsonObject());
    });
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ostrel-program-XXXXXX"));
    QTemporaryDir root;
    std::string failure;
    ASSERT_TRUE(makeProgramFolder(folder.path(), helperProgram(OSTREL_PROGRAM), backend.baseURL(), &failure))
        << failure;
    const QString dotfiles = root.path() + QStringLiteral("/dotfiles");
    ASSERT_TRUE(makeSignedInRoot(
        root.path(), dotfiles,
        {{QStringLiteral("settings.language"), QJsonObject{{QStringLiteral("string"), QStringLiteral("简体中文")}}}}));
    ASSERT_TRUE(writePrivateFile(dotfiles + QStringLiteral("/identity-state.json"),
                                 R"({"knownAccountIDs":[],"isLegacyInstall":false})"));
    const QString config = root.path() + QStringLiteral("/config/Ostrel");
    const QString system = root.path() + QStringLiteral("/data/Ostrel/_system");
    ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(system));
    const QStringList links{config + QStringLiteral("/defaults.json"), config + QStringLiteral("/secrets.json"),
                            system + QStringLiteral("/identity-state.json")};
    for (const QString& link : links) ASSERT_TRUE(QFile::link(dotfiles + u'/' + QFileInfo(link).fileName(), link));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    for (const char* name : {"data", "config", "cache"})
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(name).toUpper()),
                   root.path() + u'/' + QLatin1String(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_CI"), QStringLiteral("1")); // the secrets are kept in the file
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(folder.path() + QStringLiteral("/OstrelMac"), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Signed in: the account the stored session names is remembered in the user's own file.
    const QString identity = dotfiles + QStringLiteral("/identity-state.json");
    const bool signedIn = waitUntil([&] { return linkedFileBytes(identity).contains(kSignedInUserID.toUtf8()); },
                                    std::chrono::milliseconds(60000));
    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();
    ASSERT_TRUE(signedIn) << "identity: " << linkedFileBytes(identity).toStdString() << "\nstandard error:\n"
                          << program.readAllStandardError().toStdString();

    for (const QString& link : links) EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
    const QJsonObject settings =
        QJsonDocument::fromJson(linkedFileBytes(dotfiles + QStringLiteral("/defaults.json"))).object();
    EXPECT_EQ(settings.value(QStringLiteral("settings.language")).toObject().value(QStringLiteral("string")).toString(),
              QStringLiteral("简体中文"));
    EXPECT_TRUE(
        linkedFileBytes(dotfiles + QStringLiteral("/secrets.json")).contains("supabase.auth.supabase.auth.token"));
    for (const QString& where : {config, system})
        EXPECT_EQ(QDir(where).entryList({QStringLiteral("*.link-*"), QStringLiteral("*.corrupt-*")},
                                        QDir::AllEntries | QDir::System),
                  QStringList());
}

} // namespace ostrel::test
