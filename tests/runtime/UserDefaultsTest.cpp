#include "runtime/UserDefaults.h"

#include "runtime/AppPaths.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace ostrel;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void TearDown() override { ServiceRegistry::instance().reset(); }

    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
    QByteArray fileBytes() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir;
    NotificationCenter center;
    // Write failures are reported on the store's writing thread.
    std::mutex errorsMutex;
    QStringList errors;
    UserDefaults::ErrorHandler collect = [this](const QString& m) {
        std::lock_guard lock(errorsMutex);
        errors.append(m);
    };
    QStringList reported() {
        std::lock_guard lock(errorsMutex);
        return test::ownCopy(errors);
    }
};

// Holds the store's writing thread before each of its writes until let go, counting them. The
// hook shares its state, so a write that took the hook before it was removed still finds it.
class HeldWrites {
public:
    explicit HeldWrites(UserDefaults& d) : d_(d) {
        d.setBackgroundWriteHook([state = state_] {
            std::unique_lock lock(state->mutex);
            ++state->arrived;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldWrites() {
        d_.setBackgroundWriteHook({});
        release();
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    // Until a write has come to the hook.
    bool waitForOne() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->arrived > 0; });
    }
    int arrived() {
        std::lock_guard lock(state_->mutex);
        return state_->arrived;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int arrived = 0;
    };
    UserDefaults& d_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

TEST_F(UserDefaultsTest, EveryTypeSurvivesAReloadWithItsType) {
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    const QVariantList array{QVariant(true), QVariant(qint64(7)), QVariant(QStringLiteral("x")),
                             QVariant(QVariantMap{{QStringLiteral("n"), QVariant(1.5)}})};
    const QVariantMap dict{{QStringLiteral("flag"), QVariant(false)},
                           {QStringLiteral("when"), QVariant(date)},
                           {QStringLiteral("list"), QVariant(QVariantList{QVariant(QByteArray("\x01", 1))})}};
    {
        UserDefaults d(path(), collect, &center);
        EXPECT_TRUE(d.setBool(QStringLiteral("bool"), true));
        EXPECT_TRUE(d.setInteger(QStringLiteral("max"), std::numeric_limits<qint64>::max()));
        EXPECT_TRUE(d.setInteger(QStringLiteral("min"), std::numeric_limits<qint64>::min()));
        EXPECT_TRUE(d.setInteger(QStringLiteral("one"), 1));
        EXPECT_TRUE(d.setDouble(QStringLiteral("tenth"), 0.1));
        EXPECT_TRUE(d.setDouble(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN()));
        EXPECT_TRUE(d.setDouble(QStringLiteral("-inf"), -std::numeric_limits<double>::infinity()));
        EXPECT_TRUE(d.setString(QStringLiteral("text"), QStringLiteral("héllo \"wörld\" 🎙")));
        EXPECT_TRUE(d.setString(QStringLiteral("empty"), QString()));
        EXPECT_TRUE(d.setData(QStringLiteral("bytes"), QByteArray("\0\xff\x10z", 4)));
        EXPECT_TRUE(d.setDate(QStringLiteral("date"), date.toTimeZone(QTimeZone(3600))));
        EXPECT_TRUE(d.setArray(QStringLiteral("array"), array));
        EXPECT_TRUE(d.setDictionary(QStringLiteral("dict"), dict));
        EXPECT_TRUE(d.set(QStringLiteral("settings/with/slashes"), QVariant(int(5)))); // int becomes 64-bit
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QJsonObject raw = QJsonDocument::fromJson(fileBytes()).object();
    EXPECT_TRUE(raw.contains(QStringLiteral("settings/with/slashes"))); // not split into groups

    UserDefaults r(path(), collect, &center);
    EXPECT_EQ(r.loadError(), std::nullopt);
    auto typeOf = [&](const char* key) { return r.object(QString::fromUtf8(key))->typeId(); };
    EXPECT_EQ(typeOf("bool"), QMetaType::Bool);
    EXPECT_EQ(typeOf("one"), QMetaType::LongLong); // 1 stays an integer, not true or 1.0
    EXPECT_EQ(typeOf("tenth"), QMetaType::Double);
    EXPECT_EQ(r.boolForKey(QStringLiteral("bool")), true);
    EXPECT_EQ(r.integerForKey(QStringLiteral("max")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(r.integerForKey(QStringLiteral("min")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(r.doubleForKey(QStringLiteral("tenth")), 0.1);
    EXPECT_TRUE(std::isnan(r.doubleForKey(QStringLiteral("nan"))));
    EXPECT_EQ(r.doubleForKey(QStringLiteral("-inf")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.stringForKey(QStringLiteral("text")), QStringLiteral("héllo \"wörld\" 🎙"));
    EXPECT_EQ(r.stringForKey(QStringLiteral("empty")), QString());
    EXPECT_EQ(r.dataForKey(QStringLiteral("bytes")), QByteArray("\0\xff\x10z", 4));
    EXPECT_EQ(r.dateForKey(QStringLiteral("date")), date);
    EXPECT_EQ(r.dateForKey(QStringLiteral("date"))->timeSpec(), Qt::UTC);
    ASSERT_TRUE(r.arrayForKey(QStringLiteral("array")));
    EXPECT_EQ(*r.arrayForKey(QStringLiteral("array")), array);
    EXPECT_EQ(r.arrayForKey(QStringLiteral("array"))->at(1).typeId(), QMetaType::LongLong);
    ASSERT_TRUE(r.dictionaryForKey(QStringLiteral("dict")));
    EXPECT_EQ(*r.dictionaryForKey(QStringLiteral("dict")), dict);
    EXPECT_EQ(r.integerForKey(QStringLiteral("settings/with/slashes")), 5);
}

TEST_F(UserDefaultsTest, AbsentPresentAndRegisteredValues) {
    {
        UserDefaults d(path(), collect, &center);
        d.registerDefaults({{QStringLiteral("setting.showInDock"), true}, {QStringLiteral("limit"), 3}});
        EXPECT_EQ(d.object(QStringLiteral("missing")), std::nullopt);
        EXPECT_EQ(d.stringForKey(QStringLiteral("missing")), std::nullopt);
        EXPECT_EQ(d.integerForKey(QStringLiteral("missing")), 0);
        EXPECT_EQ(d.object(QStringLiteral("setting.showInDock")), QVariant(true)); // registered counts as present
        EXPECT_TRUE(d.boolForKey(QStringLiteral("setting.showInDock")));

        d.setBool(QStringLiteral("setting.showInDock"), false); // stored value wins
        EXPECT_FALSE(d.boolForKey(QStringLiteral("setting.showInDock")));
        d.setBool(QStringLiteral("stored.false"), false);
        EXPECT_EQ(d.object(QStringLiteral("stored.false")), QVariant(false)); // present although false
        EXPECT_EQ(d.dictionaryRepresentation(), (QVariantMap{{QStringLiteral("setting.showInDock"), false},
                                                             {QStringLiteral("stored.false"), false},
                                                             {QStringLiteral("limit"), qint64(3)}}));

        d.removeObject(QStringLiteral("setting.showInDock")); // back to the registered value
        EXPECT_TRUE(d.boolForKey(QStringLiteral("setting.showInDock")));

        EXPECT_FALSE(d.set(QStringLiteral("url"), QUrl(QStringLiteral("https://x")))); // unsupported type
        EXPECT_FALSE(d.setArray(QStringLiteral("mixed"), {QVariant(1), QVariant(QUrl())}));
        EXPECT_FALSE(d.setDate(QStringLiteral("bad"), QDateTime()));
        EXPECT_EQ(d.object(QStringLiteral("url")), std::nullopt);
        EXPECT_EQ(errors.size(), 3);
        d.set(QStringLiteral("stored.false"), QVariant()); // a null value removes
        EXPECT_EQ(d.object(QStringLiteral("stored.false")), std::nullopt);
    }
    UserDefaults r(path(), {}, &center); // registrations are never written
    EXPECT_EQ(r.object(QStringLiteral("setting.showInDock")), std::nullopt);
    EXPECT_EQ(r.object(QStringLiteral("limit")), std::nullopt);
    EXPECT_TRUE(r.dictionaryRepresentation().isEmpty());
}

TEST_F(UserDefaultsTest, BooleanAndNumberReadingsFollowThePlatform) {
    UserDefaults d(path(), {}, &center);
    struct Case {
        QVariant value;
        bool asBool;
        qint64 asInteger;
        std::optional<QString> asString;
    };
    const Case cases[] = {
        {true, true, 1, QStringLiteral("1")},
        {false, false, 0, QStringLiteral("0")},
        {qint64(0), false, 0, QStringLiteral("0")},
        {qint64(-2), true, -2, QStringLiteral("-2")},
        {0.5, true, 0, QStringLiteral("0.5")},
        {-3.9, true, -3, QStringLiteral("-3.9")},
        {0.0, false, 0, QStringLiteral("0")},
        {QStringLiteral("yes"), true, 0, QStringLiteral("yes")},
        {QStringLiteral("YES"), true, 0, QStringLiteral("YES")},
        {QStringLiteral("True"), true, 0, QStringLiteral("True")},
        {QStringLiteral("no"), false, 0, QStringLiteral("no")},
        {QStringLiteral("false"), false, 0, QStringLiteral("false")},
        {QStringLiteral("1"), true, 1, QStringLiteral("1")},
        {QStringLiteral("0"), false, 0, QStringLiteral("0")},
        {QStringLiteral("42"), true, 42, QStringLiteral("42")},
        {QStringLiteral("2.5"), true, 2, QStringLiteral("2.5")},
        {QStringLiteral("0.0"), false, 0, QStringLiteral("0.0")},
        {QStringLiteral("on"), false, 0, QStringLiteral("on")},
        {QStringLiteral(""), false, 0, QStringLiteral("")},
        {QByteArray("1"), false, 0, std::nullopt},
        {QVariantList{true}, false, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString() + " / " + c.value.typeName());
        ASSERT_TRUE(d.set(QStringLiteral("k"), c.value));
        EXPECT_EQ(d.boolForKey(QStringLiteral("k")), c.asBool);
        EXPECT_EQ(d.integerForKey(QStringLiteral("k")), c.asInteger);
        EXPECT_EQ(d.stringForKey(QStringLiteral("k")), c.asString);
    }
    EXPECT_FALSE(d.boolForKey(QStringLiteral("absent")));
    d.setString(QStringLiteral("k"), QStringLiteral("1.25"));
    EXPECT_EQ(d.doubleForKey(QStringLiteral("k")), 1.25);
    EXPECT_EQ(d.dataForKey(QStringLiteral("k")), std::nullopt); // no conversion to bytes
    EXPECT_EQ(d.arrayForKey(QStringLiteral("k")), std::nullopt);
}

TEST_F(UserDefaultsTest, PostsAfterEveryRealChange) {
    UserDefaults d(path(), {}, &center);
    QStringList keys;
    QList<QObject*> senders;
    QList<bool> presentWhenPosted;
    center.addObserver(UserDefaults::didChangeNotification, nullptr, [&](const Notification& n) {
        const QString key = n.userInfo.value(QStringLiteral("key")).toString();
        keys.append(key);
        senders.append(n.object.data());
        presentWhenPosted.append(d.object(key).has_value()); // observers see the change already made
    });
    d.setInteger(QStringLiteral("a"), 1);
    d.setInteger(QStringLiteral("a"), 1); // same value: no change
    d.setBool(QStringLiteral("b"), true);
    d.setInteger(QStringLiteral("b"), 1); // same reading, different type: a change
    d.removeObject(QStringLiteral("b"));
    d.removeObject(QStringLiteral("b")); // already absent
    d.setDouble(QStringLiteral("nan"), std::nan(""));
    d.setDouble(QStringLiteral("nan"), std::nan(""));
    EXPECT_EQ(keys, (QStringList{"a", "b", "b", "b", "nan"}));
    EXPECT_EQ(presentWhenPosted, (QList<bool>{true, true, true, false, true}));
    EXPECT_EQ(senders.value(0), &d);
    keys.clear();
    d.registerDefaults({{QStringLiteral("r"), 1}});
    d.registerDefaults({{QStringLiteral("r"), 1}});
    EXPECT_EQ(keys, QStringList{QString()});
}

TEST_F(UserDefaultsTest, UnreadableFileIsSetAsideNeverReplaced) {
    struct Case {
        const char* name;
        QByteArray contents;
    };
    const Case cases[] = {
        {"malformed JSON", "{\"a\": {\"bool\": tr"},
        {"empty file", ""},
        {"not an object", "[1, 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath(QStringLiteral("defaults.json"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.contents);
        }
        QStringList reported;
        UserDefaults d(
            file, [&](const QString& m) { reported.append(m); }, &center);
        ASSERT_TRUE(d.loadError().has_value());
        EXPECT_EQ(reported.size(), 1);
        const QString aside = d.setAsidePath();
        EXPECT_TRUE(QFileInfo(aside).fileName().startsWith(QStringLiteral("defaults.json.corrupt-")));
        EXPECT_EQ(QDir(caseDir.path()).entryList(QDir::Files).size(), 1); // moved, not copied
        EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());

        d.setBool(QStringLiteral("fresh"), true);
        EXPECT_TRUE(d.synchronize());
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.contents);
        EXPECT_TRUE(UserDefaults(file, {}, &center).boolForKey(QStringLiteral("fresh")));
    }
}

TEST_F(UserDefaultsTest, AValueThatCannotBeReadCostsOnlyItsOwnKey) {
    struct Case {
        const char* name;
        QByteArray value;
    };
    const Case cases[] = {
        {"untyped value", "true"},
        {"integer as number", "{\"integer\": 5}"},
        {"unknown type", "{\"url\": \"x\"}"},
        {"bad base64", "{\"data\": \"@@@\"}"},
        {"bad nested value", "{\"array\": [{\"bool\": 1}]}"},
        {"two type keys", "{\"bool\": true, \"string\": \"x\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath(QStringLiteral("defaults.json"));
        // A plain string is read as a string, as the file is often edited by hand.
        const QByteArray contents = R"({"keep":{"integer":"7"},"hotkey.transcript":"R⌥","bad":)" + c.value + "}";
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(contents);
        }
        QStringList reported;
        {
            UserDefaults d(
                file, [&](const QString& m) { reported.append(m); }, &center);
            EXPECT_FALSE(d.loadError());
            EXPECT_EQ(d.integerForKey(QStringLiteral("keep")), 7);
            EXPECT_EQ(d.stringForKey(QStringLiteral("hotkey.transcript")), QStringLiteral("R⌥"));
            EXPECT_FALSE(d.object(QStringLiteral("bad")));
            ASSERT_EQ(reported.size(), 1);
            EXPECT_TRUE(reported[0].contains(QStringLiteral("\"bad\""))) << reported[0].toStdString();
            EXPECT_TRUE(reported[0].contains(d.setAsidePath())) << reported[0].toStdString();

            // The copy holds the file as it was, privately; the file itself now loads cleanly.
            QFile kept(d.setAsidePath());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), contents);
            EXPECT_EQ(kept.permissions() & 0x0077, 0); // nothing for group or others
        }
        reported.clear();
        UserDefaults again(
            file, [&](const QString& m) { reported.append(m); }, &center);
        EXPECT_TRUE(reported.isEmpty());
        EXPECT_EQ(again.integerForKey(QStringLiteral("keep")), 7);
        EXPECT_EQ(again.stringForKey(QStringLiteral("hotkey.transcript")), QStringLiteral("R⌥"));
        EXPECT_EQ(QDir(caseDir.path()).entryList(QDir::Files).size(), 2);
    }
}

TEST_F(UserDefaultsTest, ADateTheFileCannotHoldCostsOnlyItsOwnKey) {
    // Each parses as ISO 8601 but lies outside the years 1-9999 once in UTC; written back it
    // would be "", and the next launch would set the whole file aside.
    for (const char* date : {"0001-01-01T00:00:00+00:01", "9999-12-31T23:30:00-01:00"}) {
        SCOPED_TRACE(date);
        writeFile(QByteArray(R"({"k":{"date":")") + date + R"("},"n":{"array":[{"date":")" + date +
                  R"("}]},"keep":{"string":"x"}})");
        errors.clear();
        {
            UserDefaults d(path(), collect, &center);
            EXPECT_FALSE(d.loadError());
            EXPECT_FALSE(d.object(QStringLiteral("k")));
            EXPECT_FALSE(d.object(QStringLiteral("n")));
            EXPECT_EQ(d.stringForKey(QStringLiteral("keep")), QStringLiteral("x"));
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(QStringLiteral("k, n"))) << errors[0].toStdString();
            d.setBool(QStringLiteral("written"), true);
        }
        UserDefaults again(path(), collect, &center);
        EXPECT_FALSE(again.loadError());
        EXPECT_EQ(again.stringForKey(QStringLiteral("keep")), QStringLiteral("x"));
        EXPECT_TRUE(again.boolForKey(QStringLiteral("written")));
    }
}

TEST_F(UserDefaultsTest, ADirectoryInPlaceOfTheFileIsSetAside) {
    ASSERT_TRUE(QDir().mkpath(path()));
    UserDefaults d(path(), collect, &center);
    ASSERT_TRUE(d.loadError().has_value());
    EXPECT_TRUE(QFileInfo(d.setAsidePath()).isDir());
    EXPECT_TRUE(d.setInteger(QStringLiteral("n"), 2));
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(d.lastWriteError(), std::nullopt);
    EXPECT_EQ(UserDefaults(path(), {}, &center).integerForKey(QStringLiteral("n")), 2);
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheOldFileAndTheValue) {
    {
        UserDefaults d(path(), collect, &center);
        d.setString(QStringLiteral("small"), QStringLiteral("kept"));
    }
    const QByteArray before = fileBytes();
    ASSERT_FALSE(before.isEmpty());

    UserDefaults d(path(), collect, &center);
    // A file-size limit makes the next writes fail the way a full disk does: the one the setter
    // leads to, on the store's thread, and synchronize()'s.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = before.size() + 16;
    bool accepted = false, synced = true, bothReported = false;
    {
        HeldWrites held(d);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        const QString big(100'000, QChar('x'));
        accepted = d.setString(QStringLiteral("big"), big);
        synced = d.synchronize();
        held.release();
        // Until the store's own write has failed as well (the limit is the whole process's).
        for (int i = 0; i < 1000 && !bothReported; ++i) {
            bothReported = reported().size() >= 2;
            if (!bothReported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    const QString big(100'000, QChar('x'));

    EXPECT_TRUE(accepted);
    EXPECT_FALSE(synced);
    EXPECT_TRUE(bothReported);
    EXPECT_TRUE(d.lastWriteError().has_value());
    const QStringList failures = reported();
    EXPECT_EQ(failures.size(), 2);
    for (const QString& failure : failures)
        EXPECT_TRUE(failure.startsWith(QStringLiteral("user defaults not saved to ") + path()))
            << failure.toStdString();
    EXPECT_EQ(d.stringForKey(QStringLiteral("big")), big);                            // still in memory
    EXPECT_EQ(fileBytes(), before);                                                   // old file untouched
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"defaults.json"}); // no temp left behind

    EXPECT_TRUE(d.synchronize()); // room again: the pending change is written
    EXPECT_EQ(d.lastWriteError(), std::nullopt);
    UserDefaults r(path(), {}, &center);
    EXPECT_EQ(r.stringForKey(QStringLiteral("big")), big);
    EXPECT_EQ(r.stringForKey(QStringLiteral("small")), QStringLiteral("kept"));
}

// A setter never waits for the disk: the file is written on the store's own thread, the changes
// made while a write is on its way go together into the next one, a read answers the last value
// set all the while, and the file ends with the last values, written by synchronize() or the
// store's end at the latest.
TEST_F(UserDefaultsTest, WritesAreMadeOffTheSettingThreadInOrderAndTogether) {
    const auto storedN = [this]() -> std::optional<qint64> {
        const QJsonObject n = QJsonDocument::fromJson(fileBytes()).object().value(QStringLiteral("n")).toObject();
        if (!n.contains(QStringLiteral("integer"))) return std::nullopt;
        return n.value(QStringLiteral("integer")).toString().toLongLong();
    };
    {
        UserDefaults d(path(), collect, &center);
        HeldWrites held(d);
        d.setInteger(QStringLiteral("n"), 0);
        ASSERT_TRUE(held.waitForOne());
        for (qint64 i = 1; i <= 200; ++i) {
            d.setInteger(QStringLiteral("n"), i);
            ASSERT_EQ(d.integerForKey(QStringLiteral("n")), i);
        }
        EXPECT_FALSE(QFileInfo::exists(path())) << "a setter wrote the file itself";

        // synchronize() writes at once, on this thread, while the store's own write waits.
        EXPECT_TRUE(d.synchronize());
        EXPECT_EQ(storedN(), 200);
        d.setInteger(QStringLiteral("n"), 201);
        EXPECT_EQ(storedN(), 200);

        held.release();
        bool written = false;
        for (int i = 0; i < 1000 && !written; ++i) {
            written = storedN() == 201;
            if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(written);
        // 202 changes, and two writes of the store's own at most besides synchronize()'s: the held
        // one took all that came while it waited.
        EXPECT_LE(held.arrived(), 2);

        // The store's end waits for its last write.
        d.setInteger(QStringLiteral("n"), 202);
    }
    EXPECT_EQ(storedN(), 202);
    EXPECT_TRUE(reported().isEmpty()) << reported().join('\n').toStdString();
}

TEST_F(UserDefaultsTest, ConcurrentWritersAndReadersLoseNothing) {
    UserDefaults d(path(), collect, &center);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const QString key = QStringLiteral("t%1.%2").arg(t).arg(i);
                d.setInteger(key, i);
                EXPECT_EQ(d.integerForKey(key), i);
                d.dictionaryRepresentation();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(path(), {}, &center).dictionaryRepresentation().size(), 100);
}

TEST_F(UserDefaultsTest, StandardLivesInTheConfigurationFolder) {
    AppPaths::setTestRoot(dir.path());
    UserDefaults::standard().setBool(QStringLiteral("x"), true);
    EXPECT_TRUE(UserDefaults::standard().synchronize());
    EXPECT_EQ(UserDefaults::standard().filePath(), AppPaths::shared().configuration() + "/defaults.json");
    EXPECT_TRUE(QFileInfo::exists(AppPaths::shared().configuration() + "/defaults.json"));
}

// The file edited by hand, or the dotfiles it links to pulled, while the store runs: the next
// write takes what the file now holds and puts on it only the keys changed here since it was
// read. What no longer decodes is kept beside it rather than written over.
TEST_F(UserDefaultsTest, AFileChangedOutsideKeepsThatChangeUnderTheStoresOwn) {
    const QByteArray atStart =
        R"({"a": {"integer": "1"}, "b": {"integer": "2"}, "gone": {"string": "x"}, "keep": {"string": "k"}})";
    const QByteArray edited = R"({"b": {"integer": "3"}, "gone": {"string": "y"}, "keep": {"string": "k"},
                                  "c": "by hand"})";
    const QByteArray conflicted = "<<<<<<< HEAD\n{\"b\": {\"integer\": \"3\"}}\n=======\n";
    enum class Edit { inPlace, replaced };
    const struct {
        const char* name;
        bool linked;
        Edit edit;
        QByteArray bytes;
    } cases[] = {
        {"the file edited in place", false, Edit::inPlace, edited},
        {"the linked file replaced, as a pull does", true, Edit::replaced, edited},
        {"the linked file left in a merge conflict", true, Edit::replaced, conflicted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString place = caseDir.filePath("config/defaults.json");
        ASSERT_TRUE(QDir().mkpath(caseDir.filePath("config")));
        ASSERT_TRUE(QDir().mkpath(caseDir.filePath("dotfiles")));
        const QString file = c.linked ? caseDir.filePath("dotfiles/defaults.json") : place;
        const auto put = [](const QString& at, const QByteArray& bytes) {
            QFile f(at);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(bytes), bytes.size());
        };
        put(file, atStart);
        if (c.linked) {
            ASSERT_TRUE(QFile::link(file, place));
        }
        const auto fileValues = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
        };

        std::mutex errorsLock;
        QStringList errors, posted;
        NotificationCenter caseCenter;
        caseCenter.addObserver(UserDefaults::didChangeNotification, nullptr, [&](const Notification& n) {
            std::lock_guard lock(errorsLock);
            posted << n.userInfo.value(QStringLiteral("key")).toString();
        });
        UserDefaults d(
            place,
            [&](const QString& m) {
                std::lock_guard lock(errorsLock);
                errors << m;
            },
            &caseCenter);
        ASSERT_EQ(d.integerForKey("a"), 1);

        if (c.edit == Edit::inPlace) {
            put(file, c.bytes);
        } else {
            put(file + ".new", c.bytes);
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_TRUE(QFile::rename(file + ".new", file));
        }
        d.setInteger("b", 5);
        d.removeObject("gone");
        d.setInteger("d", 4);
        ASSERT_TRUE(d.synchronize());

        if (c.linked) {
            EXPECT_TRUE(QFileInfo(place).isSymLink());
        }
        const QStringList keysOnDisk = fileValues().keys();
        if (c.bytes == edited) {
            EXPECT_EQ(keysOnDisk, (QStringList{"b", "c", "d", "keep"}));
            EXPECT_EQ(d.dictionaryRepresentation().keys(), keysOnDisk);
            EXPECT_EQ(d.integerForKey("b"), 5) << "the store's change goes over the file's";
            EXPECT_EQ(d.stringForKey("c"), QStringLiteral("by hand"));
            EXPECT_FALSE(d.object("a").has_value()) << "what the user took out came back";
            EXPECT_EQ(UserDefaults(place, {}, &caseCenter).dictionaryRepresentation(), d.dictionaryRepresentation());
            // The write queued by the sets may be the one that took the file's change: it tells
            // of it once its write is done, which the synchronize need not wait for.
            EXPECT_TRUE(test::waitUntil([&] {
                std::lock_guard lock(errorsLock);
                return posted.contains(QString());
            })) << "the file's own change was not posted";
            std::lock_guard lock(errorsLock);
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            continue;
        }
        // What it held is the store's, and what the user wrote is kept beside it.
        EXPECT_EQ(keysOnDisk, (QStringList{"a", "b", "d", "keep"}));
        const QStringList kept =
            QDir(caseDir.filePath("config")).entryList({"defaults.json.corrupt-*"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(kept.size(), 1);
        QFile copy(caseDir.filePath("config/" + kept.first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), conflicted);
        std::lock_guard lock(errorsLock);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().contains(kept.first())) << errors.first().toStdString();
    }
}

// A linked file too large to read is named in what is told, not the program's own handle on it.
TEST_F(UserDefaultsTest, ALinkedFileTooLargeToReadIsNamed) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("dotfiles")));
    const QString linked = dir.filePath("dotfiles/defaults.json");
    {
        QFile f(linked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(RegularFileReader::kDefaultMaxBytes + 1)); // sparse: no room taken
    }
    ASSERT_TRUE(QFile::link(linked, path()));
    UserDefaults d(path(), collect, &center);
    ASSERT_TRUE(d.loadError().has_value());
    EXPECT_TRUE(d.loadError()->contains(linked + ": ")) << d.loadError()->toStdString();
    EXPECT_FALSE(d.loadError()->contains("/proc/")) << d.loadError()->toStdString();
    EXPECT_EQ(QFileInfo(linked).size(), RegularFileReader::kDefaultMaxBytes + 1);
    StateFileLink::takeUntold();
}

// Replaced outside by something no longer to be read (here a file over the bound) between the
// store's read and its next write: it is moved aside, as at load, and never written over.
TEST_F(UserDefaultsTest, AFileThatCanNoLongerBeReadIsSetAsideBeforeAWrite) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "through a link" : "the file itself");
        QTemporaryDir caseDir;
        const QString place = caseDir.filePath("defaults.json");
        const QString file = linked ? caseDir.filePath("dotfiles/defaults.json") : place;
        ASSERT_TRUE(QDir().mkpath(caseDir.filePath("dotfiles")));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_GT(f.write(R"({"a": {"integer": "1"}})"), 0);
        }
        if (linked) {
            ASSERT_TRUE(QFile::link(file, place));
        }
        QStringList told;
        UserDefaults d(
            place, [&](const QString& m) { told << m; }, &center);
        ASSERT_EQ(d.integerForKey("a"), 1);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(RegularFileReader::kDefaultMaxBytes + 1)); // sparse: no room taken
        }
        d.setInteger("b", 2);
        ASSERT_TRUE(d.synchronize());

        // The file itself aside, or the link to it with the file untouched where it is.
        const QStringList aside =
            QDir(caseDir.path()).entryList({"defaults.json.corrupt-*"}, QDir::System | QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(QFileInfo(caseDir.filePath(aside.first())).isSymLink(), linked);
        EXPECT_EQ(QFileInfo(caseDir.filePath(aside.first())).size(), RegularFileReader::kDefaultMaxBytes + 1)
            << "written over";
        EXPECT_FALSE(QFileInfo(place).isSymLink());
        EXPECT_EQ(UserDefaults(place, {}, &center).integerForKey("b"), 2);
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().contains(aside.first())) << told.first().toStdString();
        EXPECT_TRUE(told.first().contains(file + ": ")) << told.first().toStdString();
    }
}
