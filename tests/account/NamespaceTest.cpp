// Namespaces, their names and coded form, and the confinement of paths to a namespace folder.

#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const QUuid kUser = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"));

QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

SandboxedFileAccessError::Case caseOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SandboxedFileAccessError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no SandboxedFileAccessError";
    return SandboxedFileAccessError::Case::namespaceHasNoDirectory;
}

} // namespace

TEST(Namespace, NamesUseUpperCaseCanonicalUuid) {
    const Namespace user = Namespace::user(kUser); // parsed from lower case
    EXPECT_EQ(user.storageIdentifier(), QStringLiteral("user-6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"));
    EXPECT_EQ(user.storageIdentifier().size(), 41);
    EXPECT_EQ(user.directoryName(), user.storageIdentifier());

    EXPECT_EQ(Namespace::preLoginInstall().storageIdentifier(), QStringLiteral("pre-login-install"));
    EXPECT_EQ(Namespace::preLoginInstall().directoryName(), QStringLiteral("pre-login-install"));
    EXPECT_EQ(Namespace::signedOut().storageIdentifier(), QStringLiteral("signed-out"));
    EXPECT_FALSE(Namespace::signedOut().directoryName());
}

TEST(Namespace, EqualityAndHashFollowCaseAndId) {
    const Namespace other = Namespace::user(QUuid::createUuid());
    EXPECT_EQ(Namespace::user(kUser), Namespace::user(kUser));
    EXPECT_FALSE(Namespace::user(kUser) == other);
    EXPECT_FALSE(Namespace::signedOut() == Namespace::preLoginInstall());
    const QSet<Namespace> set{Namespace::user(kUser), Namespace::user(kUser), other, Namespace::signedOut()};
    EXPECT_EQ(set.size(), 3);
}

TEST(Namespace, Decoding) {
    struct Case {
        const char* json;
        std::optional<Namespace> expected; // nullopt: must fail
    };
    const Case cases[] = {
        {R"({"kind":"user","userID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"})", Namespace::user(kUser)},
        {R"({"kind":"user","userID":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"})", Namespace::user(kUser)},
        {R"({"kind":"user"})", std::nullopt},
        {R"({"kind":"user","userID":"not-a-uuid"})", std::nullopt},
        {R"({"kind":"user","userID":"{6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B}"})", std::nullopt},
        {R"({"kind":"user","userID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B\n"})", std::nullopt},
        {R"({"kind":"signedOut","userID":"garbage"})", Namespace::signedOut()},
        {R"({"kind":"preLoginInstall"})", Namespace::preLoginInstall()},
        {R"({"kind":"guest"})", std::nullopt},
        {R"({"userID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected)
            EXPECT_EQ(Namespace::fromJson(obj(c.json)), *c.expected);
        else
            EXPECT_THROW(Namespace::fromJson(obj(c.json)), DecodingError);
    }
}

TEST(Namespace, EncodingRoundTrips) {
    for (const Namespace& ns : {Namespace::user(kUser), Namespace::preLoginInstall(), Namespace::signedOut()})
        EXPECT_EQ(Namespace::fromJson(ns.toJson()), ns);
    EXPECT_EQ(Namespace::user(kUser).toJson(),
              obj(R"({"kind":"user","userID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"})"));
    EXPECT_EQ(Namespace::signedOut().toJson(), obj(R"({"kind":"signedOut"})"));
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        paths = AppPaths::forRoot(dir.path());
    }
    QTemporaryDir dir;
    AppPaths paths = AppPaths::forRoot(QStringLiteral("/nonexistent"));
};

TEST_F(SandboxTest, NamespaceFoldersLieUnderTheRoot) {
    EXPECT_TRUE(applicationSupportRoot(paths).endsWith(QStringLiteral("/Ostrel")));
    const auto access = SandboxedFileAccess::forNamespace(Namespace::preLoginInstall(), paths);
    EXPECT_EQ(access->rootDirectory(), applicationSupportRoot(paths) + QStringLiteral("/namespaces/pre-login-install"));
    EXPECT_TRUE(QFileInfo(access->rootDirectory()).isDir());

    const auto user = SandboxedFileAccess::forNamespace(Namespace::user(kUser), paths);
    EXPECT_EQ(QFileInfo(user->rootDirectory()).fileName(), QStringLiteral("user-6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"));
}

TEST_F(SandboxTest, SignedOutHasNoFolderAndTouchesNothing) {
    EXPECT_EQ(caseOf([&] { SandboxedFileAccess::forNamespace(Namespace::signedOut(), paths); }),
              SandboxedFileAccessError::Case::namespaceHasNoDirectory);
    EXPECT_FALSE(QFileInfo::exists(applicationSupportRoot(paths)));
}

TEST_F(SandboxTest, RelativePathsAreConfinedToTheRoot) {
    const QString root = dir.path() + QStringLiteral("/ns/user-A");
    const SandboxedFileAccess access(root);
    struct Case {
        const char* relative;
        bool allowed;
    };
    const Case cases[] = {
        {"", true},
        {"memory/audit.sqlite", true},
        {"history/../memory", true},
        {"./history", true},
        {"/history", true}, // appended, not absolute
        {"..", false},
        {"../user-B/history", false},
        {"history/../../x", false},
        {"../user-AB/history", false}, // a sibling whose name starts with the root's
        {"a/b/../../../user-A/x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const QString relative = QString::fromLatin1(c.relative);
        if (c.allowed) {
            // Returned as joined, not normalised.
            EXPECT_EQ(access.url(relative), root + QLatin1Char('/') + relative);
        } else {
            EXPECT_EQ(caseOf([&] { access.url(relative); }), SandboxedFileAccessError::Case::pathEscapesSandbox);
        }
    }
    EXPECT_EQ(QDir::cleanPath(access.url(QString())), QDir::cleanPath(root));
}

TEST_F(SandboxTest, EnsureDirectoryCreatesInsideAndNothingOutside) {
    const auto access = SandboxedFileAccess::forNamespace(Namespace::user(kUser), paths);
    const QString made = access->ensureDirectory(QStringLiteral("history/media"));
    EXPECT_TRUE(QFileInfo(made).isDir());

    EXPECT_EQ(caseOf([&] { access->ensureDirectory(QStringLiteral("../escaped")); }),
              SandboxedFileAccessError::Case::pathEscapesSandbox);
    EXPECT_FALSE(QFileInfo::exists(applicationSupportRoot(paths) + QStringLiteral("/namespaces/escaped")));

    // A file where the folder should be is the file system's error, passed on.
    QFile blocker(access->url(QStringLiteral("dictionary")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(access->ensureDirectory(QStringLiteral("dictionary")), FileSystemError);
}
