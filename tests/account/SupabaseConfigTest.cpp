// The sign-in configuration and build channel read from Info.json, and the secret store the
// session is kept in.

#include "foundation/SupabaseConfig.h"
#include "account/SecretStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Bundle.h"
#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

Bundle bundleWith(const QTemporaryDir& dir, const QJsonObject& info) {
    QFile f(dir.path() + QStringLiteral("/Info.json"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(info).toJson());
    f.close();
    return Bundle(dir.path());
}

} // namespace

TEST(SupabaseConfig, BuildChannel) {
    struct Case {
        QVariant value; // invalid: key absent
        bool beta;
    };
    const Case cases[] = {
        {QStringLiteral("  Beta \n"), true},
        {QStringLiteral("beta"), true},
        {QStringLiteral("stable"), false},
        {QStringLiteral("nightly"), false},
        {QStringLiteral(""), false},
        {QVariant(1.0), false},
        {QVariant(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        QVariantMap info{{QStringLiteral("CFBundleName"), QStringLiteral("Ostrel")}};
        if (c.value.isValid()) info.insert(QStringLiteral("OstrelBuildChannel"), c.value);
        EXPECT_EQ(SupabaseConfig::isBetaChannel(info), c.beta);
    }
    EXPECT_FALSE(SupabaseConfig::isBetaChannel(std::nullopt));
}

TEST(SupabaseConfig, SignInSettings) {
    using P = SupabaseConfig::Problem;
    struct Case {
        const char* name;
        QVariantMap info;
        std::optional<P> problem;
    };
    const QString url = QStringLiteral("SUPABASE_URL");
    const QString key = QStringLiteral("SUPABASE_ANON_KEY");
    const Case cases[] = {
        {"complete", {{url, QStringLiteral("https://project.example.co")}, {key, QStringLiteral("pk")}}, std::nullopt},
        {"empty key is accepted", {{url, QStringLiteral("http://127.0.0.1:5555")}, {key, QString()}}, std::nullopt},
        {"nothing (the default build)", {}, P::missingURL},
        {"empty URL", {{url, QString()}, {key, QStringLiteral("pk")}}, P::missingURL},
        {"URL of another type", {{url, 3.0}, {key, QStringLiteral("pk")}}, P::missingURL},
        {"not an address", {{url, QStringLiteral("not a url")}, {key, QStringLiteral("pk")}}, P::invalidURL},
        {"no host", {{url, QStringLiteral("https://")}, {key, QStringLiteral("pk")}}, P::invalidURL},
        {"no key", {{url, QStringLiteral("https://project.example.co")}}, P::missingAnonKey},
        {"key of another type", {{url, QStringLiteral("https://project.example.co")}, {key, true}}, P::missingAnonKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SupabaseConfig::Loaded loaded = SupabaseConfig::load(c.info);
        EXPECT_EQ(loaded.problem, c.problem);
        EXPECT_EQ(loaded.config.has_value(), !c.problem.has_value());
        if (loaded.config) {
            EXPECT_EQ(loaded.config->anonKey, c.info.value(key).toString());
        }
    }
}

TEST(SupabaseConfig, ReadsTheBundleAndTheBackendOrigin) {
    QTemporaryDir dir;
    const Bundle bundle = bundleWith(
        dir, QJsonObject{{QStringLiteral("SUPABASE_URL"), QStringLiteral("https://p.example.co")},
                         {QStringLiteral("SUPABASE_ANON_KEY"), QStringLiteral("pk")},
                         {QStringLiteral("OstrelBackendURL"), QStringLiteral(" https://api.example.com/ ")}});
    const SupabaseConfig::Loaded loaded = SupabaseConfig::load(bundle);
    ASSERT_TRUE(loaded.config);
    EXPECT_EQ(loaded.config->supabaseURL, QUrl(QStringLiteral("https://p.example.co")));
    EXPECT_EQ(SupabaseConfig::backendBaseURL(bundle), QStringLiteral("https://api.example.com"));

    QTemporaryDir empty;
    EXPECT_EQ(
        SupabaseConfig::backendBaseURL(bundleWith(empty, QJsonObject{{QStringLiteral("OstrelBackendURL"), QString()}})),
        QString());
}

TEST(SupabaseConfig, EachChannelHasItsOwnBackendOrigin) {
    const QString stable = QStringLiteral("https://api.example.com");
    const QString beta = QStringLiteral("https://beta-api.example.com");
    struct Case {
        QJsonValue channel; // undefined: no key
        bool withBetaOrigin;
        QString expected;
    };
    const Case cases[] = {
        {QJsonValue::Undefined, true, stable},
        {QStringLiteral("stable"), true, stable},
        {QStringLiteral(" Beta \n"), true, beta},
        {QStringLiteral("beta"), false, QString()}, // a beta build never falls back to production
        {42, true, stable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonObject{{QStringLiteral("c"), c.channel}}).toJson().toStdString());
        QJsonObject info{{QStringLiteral("OstrelBackendURL"), stable + QLatin1Char('/')}};
        if (!c.channel.isUndefined()) info.insert(QStringLiteral("OstrelBuildChannel"), c.channel);
        if (c.withBetaOrigin) info.insert(QStringLiteral("OstrelBetaBackendURL"), beta);
        QTemporaryDir dir;
        EXPECT_EQ(SupabaseConfig::backendBaseURL(bundleWith(dir, info)), c.expected);
    }
}

// ---- FileSecretStore -----------------------------------------------------------------------------

TEST(FileSecretStore, KeepsValuesOwnerOnlyAcrossInstances) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/config/secrets.json");
    {
        FileSecretStore store(path);
        EXPECT_TRUE(store.writeNow(QStringLiteral("a"), QByteArray("\x00\xffsecret", 8)));
        EXPECT_TRUE(store.writeNow(QStringLiteral("b"), "two"));
        EXPECT_TRUE(store.removeNow(QStringLiteral("b")));
    }
    EXPECT_EQ(QFileInfo(path).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    FileSecretStore again(path);
    EXPECT_EQ(again.readNow(QStringLiteral("a")), QByteArray("\x00\xffsecret", 8));
    EXPECT_FALSE(again.readNow(QStringLiteral("b")));

    // The coroutine forms are the same store.
    auto run = test::startTask([&] { return again.read(QStringLiteral("a")); });
    ASSERT_TRUE(run->waitFinished());
    EXPECT_EQ(*run->value, std::optional<QByteArray>(QByteArray("\x00\xffsecret", 8)));
}

TEST(FileSecretStore, UnreadableFileIsSetAsideNotOverwritten) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/secrets.json");
    for (const QByteArray& bad : {QByteArray("{truncated"), QByteArray(R"(["not", "an object"])")}) {
        SCOPED_TRACE(bad.toStdString());
        for (const QString& old : QDir(dir.path()).entryList(QDir::Files)) QFile::remove(dir.filePath(old));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
        f.close();

        FileSecretStore store(path);
        EXPECT_FALSE(store.readNow(QStringLiteral("k")));
        EXPECT_TRUE(store.writeNow(QStringLiteral("k"), "v"));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("secrets.json.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bad);
        EXPECT_EQ(FileSecretStore(path).readNow(QStringLiteral("k")), QByteArray("v"));
    }
}

// One bad entry used to hide the whole file and sign the user out.
TEST(FileSecretStore, AnUnreadableEntryIsSkippedAndKeptWhileTheOthersLoad) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/secrets.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"session":"c2Vzc2lvbg==","broken":"not base64!","number":7})");
    }
    FileSecretStore store(path);
    EXPECT_EQ(store.readNow(QStringLiteral("session")), QByteArray("session"));
    EXPECT_EQ(store.readNow(QStringLiteral("broken")), std::nullopt);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("secrets.json.corrupt-*")}).isEmpty());

    EXPECT_TRUE(store.writeNow(QStringLiteral("other"), "x"));
    const auto onDisk = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    };
    EXPECT_EQ(onDisk().value(QStringLiteral("broken")), QJsonValue(QStringLiteral("not base64!")));
    EXPECT_EQ(onDisk().value(QStringLiteral("number")), QJsonValue(7));

    // Setting or removing the key itself replaces what was kept.
    EXPECT_TRUE(store.writeNow(QStringLiteral("broken"), "fixed"));
    EXPECT_EQ(FileSecretStore(path).readNow(QStringLiteral("broken")), QByteArray("fixed"));
    EXPECT_TRUE(store.removeNow(QStringLiteral("number")));
    EXPECT_FALSE(onDisk().contains(QStringLiteral("number")));
    EXPECT_EQ(FileSecretStore(path).readNow(QStringLiteral("session")), QByteArray("session"));
}

TEST(SecretStore, RunsWithoutTheDesktopServiceInCIAndWithoutASessionBus) {
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    test::LogCapture log;
    for (const QHash<QString, QString>& env :
         {QHash<QString, QString>{{QStringLiteral("OSTREL_CI"), QStringLiteral("1")},
                                  {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/run/bus")}},
          QHash<QString, QString>{}}) {
        ServiceRegistry::instance().remove<SecretStore>();
        ServiceRegistry::instance().install<Environment>(std::make_shared<Environment>(env));
        auto* file = dynamic_cast<FileSecretStore*>(&SecretStore::shared());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->filePath(), AppPaths::shared().configuration() + QStringLiteral("/secrets.json"));
        (void)SecretStore::shared();
    }
    // Said once for each store made, so the user knows the keyring is not used.
    QStringList reasons;
    for (const QJsonObject& r : log.records())
        if (r.value(QStringLiteral("event")).toString() == u"secret_store_fallback")
            reasons << r.value(QStringLiteral("reason")).toString();
    EXPECT_EQ(reasons, (QStringList{QStringLiteral("ci"), QStringLiteral("no_session_bus")}));
    ServiceRegistry::instance().reset();
}
