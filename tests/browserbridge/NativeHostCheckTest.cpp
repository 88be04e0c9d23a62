#include "browserbridge/NativeHostCheck.h"

#include "foundation/Loc.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

TEST(NativeHostCheckTest, StatusFollowsTheSettingAndTheManifestsFirstExtensionOrigin) {
    struct Case {
        const char* name;
        std::optional<QString> setting;
        std::optional<QByteArray> manifest; // nullopt: no file
        bool connectHint;
    };
    const QByteArray abc = R"({"allowed_origins":["chrome-extension://abcdef/"]})";
    const Case cases[] = {
        {"no setting", std::nullopt, abc, false},
        {"blank setting", QStringLiteral("   "), abc, false},
        {"trimmed and lower-cased", QStringLiteral(" ABCdef\n"), abc, true},
        {"manifest id compared as written", QStringLiteral("abcdef"),
         QByteArray(R"({"allowed_origins":["chrome-extension://ABCDEF/"]})"), false},
        {"only the first id counts", QStringLiteral("bbb"),
         QByteArray(R"({"allowed_origins":["chrome-extension://aaa/","chrome-extension://bbb/"]})"), false},
        {"other schemes passed over", QStringLiteral("abc"),
         QByteArray(R"({"allowed_origins":["moz-extension://x/","chrome-extension:///abc"]})"), true},
        {"bare prefix skipped", QStringLiteral("abc"),
         QByteArray(R"({"allowed_origins":["chrome-extension://","chrome-extension://abc"]})"), true},
        {"not JSON", QStringLiteral("abcdef"), QByteArray("allowed_origins: abcdef"), false},
        {"origins not an array", QStringLiteral("abcdef"),
         QByteArray(R"({"allowed_origins":"chrome-extension://abcdef/"})"), false},
        {"no manifest", QStringLiteral("abcdef"), std::nullopt, false},
    };
    UserDefaults& defaults = UserDefaults::standard();
    const QString dir = NativeHostCheck::manifestDirectory();
    EXPECT_TRUE(dir.startsWith(testRoot())) << "the test's own configuration folder";
    EXPECT_TRUE(dir.endsWith(QStringLiteral("/google-chrome/NativeMessagingHosts")));
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/com.ostrel.bridge.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting) {
            defaults.setString(NativeHostCheck::kExtensionIdKey, *c.setting);
        } else {
            defaults.removeObject(NativeHostCheck::kExtensionIdKey);
        }
        QFile::remove(file);
        if (c.manifest) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.manifest);
        }
        EXPECT_EQ(NativeHostCheck::currentStatus().manifestAllowsExtension, c.connectHint);
        EXPECT_EQ(NativeHostCheck::statusText(),
                  Loc::shared().t(c.connectHint ? QStringLiteral("widget.statusOpenChromeConnect")
                                                : QStringLiteral("widget.statusConfigureExtension")));
    }
}
