#include "foundation/UserDefaultsFlag.h"

#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace ostrel;

namespace {
class UserDefaultsFlagTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    NotificationCenter center_;
    UserDefaults defaults_{dir_.filePath("defaults.json"), nullptr, &center_};
};
} // namespace

TEST_F(UserDefaultsFlagTest, AbsentSwitchIsOn) {
    const QString key = QStringLiteral("settings.beta.notchIsland");
    EXPECT_TRUE(userDefaultsFlag(key, defaults_));
    defaults_.setBool(key, false);
    EXPECT_FALSE(userDefaultsFlag(key, defaults_));
    defaults_.removeObject(key);
    EXPECT_TRUE(userDefaultsFlag(key, defaults_));

    const struct {
        QVariant stored;
        bool expected;
    } cases[] = {
        {QStringLiteral("false"), false},
        {QStringLiteral("YES"), true},
        {QStringLiteral("maybe"), false},
        {qint64(2), true},
        {qint64(0), false},
        {0.0, false},
    };
    for (const auto& c : cases) {
        defaults_.set(key, c.stored);
        EXPECT_EQ(userDefaultsFlag(key, defaults_), c.expected) << c.stored.toString().toStdString();
    }

    EXPECT_TRUE(enhancedVoiceInputEnabled(defaults_));
    defaults_.setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), false);
    EXPECT_FALSE(enhancedVoiceInputEnabled(defaults_));
}

TEST_F(UserDefaultsFlagTest, DeixisMinConfidenceWithinRange) {
    const QString key = QStringLiteral("dictaline.deixisMinConfidence");
    EXPECT_EQ(deixisMinConfidence(defaults_), 0.5);
    const struct {
        QVariant stored;
        double expected;
    } cases[] = {
        {0.8, 0.8},
        {0.0, 0.0},
        {1.0, 1.0},
        {qint64(1), 1.0},
        {1.2, 0.5},
        {-0.1, 0.5},
        {std::numeric_limits<double>::quiet_NaN(), 0.5},
        {std::numeric_limits<double>::infinity(), 0.5},
        // Anything that is not a stored number takes the default.
        {QStringLiteral("0.25"), 0.5},
        {QStringLiteral("abc"), 0.5},
        {true, 0.5},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults_.set(key, c.stored)) << c.stored.toString().toStdString();
        EXPECT_EQ(deixisMinConfidence(defaults_), c.expected) << c.stored.toString().toStdString();
    }
}
