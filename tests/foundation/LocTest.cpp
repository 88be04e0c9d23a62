#include "foundation/Loc.h"

#include "runtime/Bundle.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A small pair of tables, with a broken file and a non-text entry beside the good ones.
class LocTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString tables = dir_.filePath("tables");
        writeFile(tables + "/en/widget.json", R"({"widget.save": "Save", "widget.onlyEnglish": "Only English"})");
        writeFile(tables + "/en/settings.json", R"({"settings.language": "Language", "settings.number": 7})");
        writeFile(tables + "/zh-Hans/widget.json", R"({"widget.save": "保存"})");
        writeFile(tables + "/zh-Hans/settings.json", R"({"settings.language": "语言", "settings.number": "七"})");
        writeFile(tables + "/zh-Hans/broken.json", R"({"widget.onlyEnglish": "不应出现")");
        writeFile(tables + "/zh-Hans/list.json", R"(["widget.onlyEnglish"])");
        defaults_ = std::make_unique<UserDefaults>(dir_.filePath("defaults.json"), nullptr, &center_);
    }

    std::unique_ptr<Loc> makeLoc(const QString& systemLanguage = Loc::kEnglish) {
        return std::make_unique<Loc>(
            dir_.filePath("tables"), *defaults_, [systemLanguage] { return systemLanguage; }, &center_);
    }

    QTemporaryDir dir_;
    NotificationCenter center_;
    std::unique_ptr<UserDefaults> defaults_;
};

TEST_F(LocTest, SystemDefaultLanguageIsChineseForAnyChineseLocale) {
    const struct {
        QLocale locale;
        QString expected;
    } cases[] = {
        {QLocale(QLocale::Chinese, QLocale::China), Loc::kChinese},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), Loc::kChinese},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::HongKong), Loc::kChinese},
        {QLocale(QLocale::French, QLocale::France), Loc::kEnglish},
        {QLocale(QLocale::Japanese, QLocale::Japan), Loc::kEnglish},
        {QLocale::c(), Loc::kEnglish},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Loc::systemDefaultLanguage(c.locale), c.expected) << c.locale.name().toStdString();
}

TEST_F(LocTest, FirstLaunchStoresTheSystemLanguage) {
    const struct {
        QLocale system;
        QString language;
        QString saveText;
    } cases[] = {
        {QLocale(QLocale::Chinese, QLocale::Taiwan), Loc::kChinese, "保存"},
        {QLocale(QLocale::French, QLocale::France), Loc::kEnglish, "Save"},
    };
    for (const auto& c : cases) {
        defaults_->removeObject(Loc::kLanguageKey);
        auto loc = makeLoc(Loc::systemDefaultLanguage(c.system));
        EXPECT_EQ(defaults_->stringForKey(Loc::kLanguageKey), c.language);
        EXPECT_EQ(loc->language.get(), c.language);
        EXPECT_EQ(loc->t("widget.save"), c.saveText);
    }
}

TEST_F(LocTest, StoredLanguageWinsOverTheSystemLanguage) {
    defaults_->setString(Loc::kLanguageKey, Loc::kEnglish);
    auto loc = makeLoc(Loc::kChinese);
    EXPECT_EQ(loc->language.get(), Loc::kEnglish);
    EXPECT_EQ(defaults_->stringForKey(Loc::kLanguageKey), Loc::kEnglish);
}

TEST_F(LocTest, FollowsTheSettingOnTheNextMainTurnAndOnlyOnRealChanges) {
    defaults_->setString(Loc::kLanguageKey, Loc::kChinese);
    auto loc = makeLoc();
    int published = 0;
    QStringList seen;
    QObject::connect(loc.get(), &ObservableObject::changed, [&] { ++published; });
    loc->language.subscribe(loc.get(), [&](const QString& value) { seen << value; });

    defaults_->setString(Loc::kLanguageKey, Loc::kEnglish);
    EXPECT_EQ(loc->language.get(), Loc::kChinese) << "changes arrive on a later main-loop turn";
    test::drainMain();
    EXPECT_EQ(loc->language.get(), Loc::kEnglish);
    EXPECT_EQ(loc->t("widget.save"), "Save");
    EXPECT_EQ(published, 1);

    defaults_->setBool("settings.interactionSounds", false);
    defaults_->setString(Loc::kLanguageKey, Loc::kEnglish);
    test::drainMain();
    EXPECT_EQ(published, 1) << "unrelated or unchanged settings publish nothing";

    // A write on another thread still lands on the main thread.
    std::thread writer([&] { defaults_->setString(Loc::kLanguageKey, Loc::kChinese); });
    writer.join();
    EXPECT_TRUE(test::waitUntil([&] { return loc->language.get() == Loc::kChinese; }));

    defaults_->removeObject(Loc::kLanguageKey);
    test::drainMain();
    EXPECT_EQ(loc->language.get(), Loc::kEnglish) << "an absent setting reads as English";
    EXPECT_EQ(seen, (QStringList{Loc::kEnglish, Loc::kChinese, Loc::kEnglish}));
    EXPECT_EQ(published, 3);
}

TEST_F(LocTest, AssigningTheLanguagePublishesWithoutWritingDefaults) {
    defaults_->setString(Loc::kLanguageKey, Loc::kEnglish);
    auto loc = makeLoc();
    int published = 0;
    QObject::connect(loc.get(), &ObservableObject::changed, [&] { ++published; });
    loc->language = Loc::kChinese;
    EXPECT_EQ(published, 1);
    EXPECT_EQ(loc->t("widget.save"), "保存");
    EXPECT_EQ(defaults_->stringForKey(Loc::kLanguageKey), Loc::kEnglish);
}

TEST_F(LocTest, UnknownStoredLanguageIsKeptAndReadsEnglish) {
    defaults_->setString(Loc::kLanguageKey, "Français");
    auto loc = makeLoc(Loc::kChinese);
    EXPECT_EQ(loc->language.get(), "Français");
    EXPECT_EQ(loc->t("widget.save"), "Save");
    EXPECT_EQ(loc->t("settings.language"), "Language");
}

TEST_F(LocTest, LookupFallsBackToEnglishThenToTheKey) {
    defaults_->setString(Loc::kLanguageKey, Loc::kChinese);
    auto loc = makeLoc();
    EXPECT_EQ(loc->t("settings.language"), "语言");
    EXPECT_EQ(loc->t("widget.onlyEnglish"), "Only English") << "the broken files add nothing";
    EXPECT_EQ(loc->t("widget.recording"), "widget.recording");
    EXPECT_EQ(loc->t("Widget.save"), "Widget.save") << "keys are compared with their case";
    EXPECT_EQ(loc->t("settings.number"), "七");
    EXPECT_EQ(loc->t("settings.number", "en"), "settings.number") << "a non-text entry is skipped";
}

TEST_F(LocTest, LanguageCodeChoosesTheTableWhateverTheInterfaceLanguage) {
    defaults_->setString(Loc::kLanguageKey, "Français");
    auto loc = makeLoc();
    const struct {
        std::optional<QString> code;
        QString expected;
    } cases[] = {
        {QString("zh-Hans"), "保存"}, {QString("ZH-HANS"), "保存"}, {QString("zh-Hant-TW"), "保存"},
        {QString("en"), "Save"},      {std::nullopt, "Save"},       {QString("fr"), "Save"},
        {QString(""), "Save"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loc->t("widget.save", c.code), c.expected) << c.code.value_or("<none>").toStdString();
    EXPECT_EQ(loc->t("widget.onlyEnglish", QString("zh-Hans")), "Only English");
    EXPECT_EQ(loc->t("widget.recording", QString("zh-Hans")), "widget.recording");

    loc->language = Loc::kChinese;
    EXPECT_EQ(loc->t("widget.save", QString("en")), "Save");
}

TEST_F(LocTest, MissingTablesShowKeys) {
    defaults_->setString(Loc::kLanguageKey, Loc::kChinese);
    Loc loc(dir_.filePath("nowhere"), *defaults_, {}, &center_);
    EXPECT_EQ(loc.t("widget.save"), "widget.save");
}

TEST_F(LocTest, FirstLookupsFromManyThreadsSeeTheSameTables) {
    auto loc = makeLoc();
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = loc->t("widget.save", QString("zh-Hans")); });
    for (auto& thread : threads) thread.join();
    for (const QString& result : results) EXPECT_EQ(result, "保存");
}

// The shipped tables: both languages hold the same keys, per area as listed, every text filled,
// and the same placeholders in the same order exactly where a key is meant to have them.
TEST(LocTables, ShippedTablesAreCompleteAndAgree) {
    const std::optional<QString> root = Bundle::main().resourcePath("localization");
    ASSERT_TRUE(root) << "no localization folder in " << Bundle::main().resourceDirectory().toStdString();

    const QList<QPair<QString, int>> areaCounts = {
        {"sidebar", 13},
        {"dashboard", 16},
        {"banner", 3},
        {"beta", 18},
        {"history", 42},
        {"settings", 205},
        {"codex", 66},
        {"provider", 62},
        {"claude", 39},
        {"cursor", 24},
        {"memoryAccessLog", 19},
        {"support", 25},
        {"account", 76},
        {"about", 21},
        {"updates", 17},
        {"appMenu", 7},
        {"usage", 10},
        {"widget", 160},
        {"contextMenu", 3},
        {"popover", 11},
        {"qa", 55},
        {"onboarding", 27},
        {"memoryIntro", 6},
        {"memoryAwareness", 2},
        {"gettingStarted", 115},
        {"windowPos", 12},
        {"error", 52},
        {"hint", 6},
        {"dictionary", 21},
        {"memory", 74},
        {"island", 53},
        {"keys", 3},
    };
    ASSERT_EQ(areaCounts.size(), 32);

    const QStringList oneObject = {
        "settings.aiDetectedIn",
        "support.diagSuccessMessage",
        "account.localDataApproximateSize",
        "account.localDataLastActive",
        "account.localDataClaim",
        "account.localDataDeleteConfirmMessage",
        "account.localDataImportedOn",
        "account.localDataDeleteOriginalConfirmMessage",
        "about.updateAvailable",
        "about.updateFailed",
        "about.version",
        "about.build",
        "account.signingInWith",
        "account.magicLinkFailed",
        "account.weekUsage",
        "account.resetsAt",
        "account.nearLimitResets",
        "widget.buildingOptimized",
        "widget.selectTargetFirst",
        "widget.sendingTo",
        "widget.fileNotFound",
        "widget.noWindowsFound",
        "widget.openAppHint",
        "widget.targetSelected",
        "widget.fileAdded",
        "widget.dictalineDelivered",
        "qa.progress.waiting",
        "widget.statusStartApp",
        "widget.statusInstallPlugin",
        "widget.statusOpenApp",
        "gettingStarted.hotkeyHeroVoiceArrow",
        "gettingStarted.hotkeyHeroScreenshotArrow",
        "gettingStarted.hotkeyVoiceDesc",
        "gettingStarted.hotkeyScreenshotDesc",
        "gettingStarted.hotkeyVoiceDetected",
        "gettingStarted.hotkeyScreenshotDetected",
        "gettingStarted.voiceHint",
        "gettingStarted.imageQueued",
        "gettingStarted.qnaHotkeyHint",
        "gettingStarted.promptBuilderHotkeyHint",
        "error.quota.resetAt",
        "error.supportID",
        "dictionary.deleteConfirmMessage",
        "island.newConversationWith",
        "island.confirmHint",
        "island.openSource",
    };
    const QStringList oneInteger = {
        "history.turnCount",
        "hint.imageTooLarge",
        "memoryAccessLog.resultsFormat",
        "account.localDataRecoverySummary",
        "account.localDataDeleteConfirmTitle",
        "account.localDataRetainedSummary",
        "account.resendIn",
        "widget.windowCount",
        "widget.filesDragHint",
        "widget.itemCount",
        "widget.moreItems",
        "qa.progress.elapsed",
        "memory.selectedCount",
        "memory.deletedCount",
        "memory.deletedRetentionDays",
        "island.secondsRemaining",
        "island.attachmentsCount",
        "island.attachmentsTitle",
    };
    const QStringList twoObjects = {
        "settings.aiNodeDetectedFormat", "settings.aiInstallPromptTemplate",
        "account.signInFailed",          "provider.msg.gazeWithPhrase",
        "gettingStarted.advancedHint",   "gettingStarted.practiceMaterialSelectHint",
        "history.notKeptMessage",        "history.notKeptAlert",
    };
    ASSERT_EQ(oneObject.size(), 46);
    ASSERT_EQ(oneInteger.size(), 18);
    ASSERT_EQ(twoObjects.size(), 8);
    QHash<QString, QStringList> expectedPlaceholders;
    for (const QString& key : oneObject) expectedPlaceholders[key] = {"%@"};
    for (const QString& key : oneInteger) expectedPlaceholders[key] = {"%d"};
    for (const QString& key : twoObjects) expectedPlaceholders[key] = {"%@", "%@"};
    for (const QString& key : QStringList{"history.showingRecords", "island.conversationOverviewCount"})
        expectedPlaceholders[key] = {"%d", "%d"};
    expectedPlaceholders["settings.aiNodeTooOldDetail"] = {"%@", "%@", "%@"};
    expectedPlaceholders["account.localDataCleanupMessage"] = {"%d", "%@"};
    expectedPlaceholders["error.localDatabaseResetMemory"] = {"%@"};
    expectedPlaceholders["error.localDatabaseResetDictionary"] = {"%@"};
    expectedPlaceholders["error.stateLinkRefused"] = {"%@", "%@", "%@", "%@"};
    expectedPlaceholders["keys.left"] = {"%@"};
    expectedPlaceholders["keys.right"] = {"%@"};
    ASSERT_EQ(expectedPlaceholders.size(), 81);

    const QRegularExpression keyShape(R"(^[a-zA-Z]+(\.[0-9a-z][A-Za-z0-9]*)+$)");
    const QRegularExpression placeholder(R"(%[@d])");
    const QRegularExpression blankInsideChinese(R"(\p{Han} +\p{Han})");
    const QRegularExpression keyGlyph(QStringLiteral("[\u2303\u2325\u21E7\u2318]"));
    auto placeholdersOf = [&](const QString& text) {
        QStringList found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) found << it.next().captured();
        return found.join(' ').toStdString();
    };
    // area -> key -> text, read straight from the files so a broken file fails here.
    auto readLanguage = [&](const QString& language) {
        QHash<QString, QHash<QString, QString>> areas;
        const QDir dir(QDir(*root).filePath(language));
        for (const QString& name : dir.entryList({"*.json"}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
            EXPECT_TRUE(error.error == QJsonParseError::NoError && doc.isObject())
                << language.toStdString() << "/" << name.toStdString() << ": " << error.errorString().toStdString();
            const QString area = QFileInfo(name).completeBaseName();
            const QJsonObject object = doc.object();
            for (auto it = object.begin(); it != object.end(); ++it) {
                EXPECT_TRUE(it.value().isString()) << it.key().toStdString();
                EXPECT_EQ(it.key().section('.', 0, 0), area)
                    << it.key().toStdString() << " is in " << name.toStdString();
                areas[area].insert(it.key(), it.value().toString());
            }
        }
        return areas;
    };
    const auto english = readLanguage("en");
    const auto chinese = readLanguage("zh-Hans");

    int total = 0;
    QSet<QString> listedAreas;
    for (const auto& [area, count] : areaCounts) {
        listedAreas.insert(area);
        const auto& en = english.value(area);
        const auto& zh = chinese.value(area);
        EXPECT_EQ(en.size(), count) << "English " << area.toStdString();
        EXPECT_EQ(zh.size(), count) << "Chinese " << area.toStdString();
        total += en.size();
        for (auto it = en.begin(); it != en.end(); ++it) {
            const QString& key = it.key();
            EXPECT_TRUE(keyShape.match(key).hasMatch()) << key.toStdString();
            EXPECT_TRUE(zh.contains(key)) << "no Chinese text for " << key.toStdString();
            EXPECT_FALSE(it.value().isEmpty()) << "empty English text for " << key.toStdString();
            EXPECT_FALSE(zh.value(key).isEmpty()) << "empty Chinese text for " << key.toStdString();
            const std::string wanted = expectedPlaceholders.value(key).join(' ').toStdString();
            EXPECT_EQ(placeholdersOf(it.value()), wanted) << "English " << key.toStdString();
            EXPECT_EQ(placeholdersOf(zh.value(key)), wanted) << "Chinese " << key.toStdString();
        }
        for (auto it = zh.begin(); it != zh.end(); ++it) {
            EXPECT_TRUE(en.contains(it.key())) << "no English text for " << it.key().toStdString();
            // Chinese sets no blank between two of its own characters.
            EXPECT_FALSE(blankInsideChinese.match(it.value()).hasMatch())
                << "stray blank in " << it.key().toStdString();
        }
        // Hotkeys are stored with the Mac glyphs, shown with the keyboard's names.
        for (const auto* table : {&en, &zh})
            for (auto it = table->begin(); it != table->end(); ++it)
                EXPECT_FALSE(it.value().contains(keyGlyph)) << "key glyph in " << it.key().toStdString();
    }
    EXPECT_EQ(total, 1263);
    for (const QString& area : english.keys() + chinese.keys())
        EXPECT_TRUE(listedAreas.contains(area)) << "unlisted area " << area.toStdString();
    for (auto it = expectedPlaceholders.begin(); it != expectedPlaceholders.end(); ++it)
        EXPECT_TRUE(english.value(it.key().section('.', 0, 0)).contains(it.key())) << it.key().toStdString();

    // The rows whose wording is fixed, looked up the way callers do.
    QTemporaryDir home;
    NotificationCenter center;
    UserDefaults defaults(home.filePath("defaults.json"), nullptr, &center);
    Loc loc(
        *root, defaults, [] { return Loc::kEnglish; }, &center);
    const struct {
        const char* key;
        const char* english;
        const char* chinese;
    } telling[] = {
        {"settings.language", "Language", "语言"},
        {"error.micUnavailable.title", "Microphone unavailable", "麦克风不可用"},
        {"error.micPermission.title", "Microphone access is off", "麦克风权限未开启"},
        {"error.recordingPreserved", "Your recording is saved in History.", "录音已保留在历史记录中。"},
        {"account.signInFailed", "Failed to sign in with %@: %@", "通过 %@ 登录失败：%@"},
        {"account.resendIn", "Resend in %ds", "%d 秒后可重发"},
        {"history.showingRecords", "Showing %d of %d records", "显示 %d / %d 条记录"},
        {"account.localDataRecoverySummary", "%d history items are ready to import into your account.",
         "共有 %d 条历史记录可导入到你的账户。"},
        {"account.localDataDeleteConfirmTitle", "Delete %d history items permanently?", "永久删除这 %d 条历史记录？"},
    };
    for (const auto& row : telling) {
        EXPECT_EQ(loc.t(row.key, QString("en")), QString::fromUtf8(row.english)) << row.key;
        EXPECT_EQ(loc.t(row.key, QString("zh-Hans")), QString::fromUtf8(row.chinese)) << row.key;
    }
}

} // namespace
