#include "history/MemoryPrivacyRule.h"

#include "runtime/UserDefaults.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Field = MemoryPrivacyRule::Field;
using Match = MemoryPrivacyRule::MatchType;

MemoryPrivacyRule rule(Field field, const char* pattern, Match match, bool enabled = true) {
    return MemoryPrivacyRule{QUuid::createUuid(), field, QString::fromUtf8(pattern), match, enabled};
}

MemoryPacket::Source dictation(std::optional<QString> app = QStringLiteral("Safari")) {
    MemoryPacket::Source s;
    s.type = MemoryPacket::Source::Kind::dictaline;
    s.app = std::move(app);
    return s;
}

MemoryPacket::Source quickAnswer(std::optional<QString> domain, std::optional<QString> url = std::nullopt) {
    MemoryPacket::Source s;
    s.type = MemoryPacket::Source::Kind::quickAnswer;
    s.domain = std::move(domain);
    s.url = std::move(url);
    return s;
}

struct MatchCase {
    const char* name;
    MemoryPrivacyRule rule;
    MemoryPacket::Source source;
    const char* text;
    bool excluded;
};

TEST(MemoryPrivacyRuleTest, MatchingIgnoresCaseAndSkipsAbsentValues) {
    const QString matchText = QStringLiteral("What is due\nQuarterly PLAN\nBank statement label");
    const std::vector<MatchCase> cases = {
        {"app equals, other case and spaces around the pattern", rule(Field::app, "  SAFARI \n", Match::equals),
         dictation(), "", true},
        {"app equals is not contains", rule(Field::app, "Safar", Match::equals), dictation(), "", false},
        {"packet without an app", rule(Field::app, "safari", Match::contains), dictation(std::nullopt), "", false},
        {"empty app value", rule(Field::app, "safari", Match::contains), dictation(QString()), "", false},
        {"sourceType dictation excludes dictation", rule(Field::sourceType, "DICTA_LINE", Match::equals), dictation(),
         "", true},
        {"sourceType dictation spares quick answer", rule(Field::sourceType, "dicta_line", Match::equals),
         quickAnswer(u"a.com"_qs), "", false},
        {"sourceType quick answer", rule(Field::sourceType, "quick_answer", Match::equals), quickAnswer(std::nullopt),
         "", true},
        {"domain contains inside a word", rule(Field::domain, "ank", Match::contains),
         quickAnswer(u"mybank.example.com"_qs), "", true},
        {"domain equals needs the exact host", rule(Field::domain, "bank.com", Match::equals),
         quickAnswer(u"www.bank.com"_qs), "", false},
        {"domain equals exact host", rule(Field::domain, "Bank.com", Match::equals), quickAnswer(u"BANK.COM"_qs), "",
         true},
        {"url rule, packet without address", rule(Field::url, "http", Match::contains), quickAnswer(u"a.com"_qs), "",
         false},
        {"content contains a label word", rule(Field::content, "statement", Match::contains), dictation(), nullptr,
         true},
        {"content equals needs the whole text", rule(Field::content, "quarterly plan", Match::equals), dictation(),
         nullptr, false},
        {"content equals whole text", rule(Field::content, "QUARTERLY plan", Match::equals), dictation(),
         "Quarterly Plan", true},
        {"inner white space of the pattern stays", rule(Field::content, "quarterly  plan", Match::contains),
         dictation(), nullptr, false},
        {"disabled rule", rule(Field::app, "safari", Match::equals, false), dictation(), "", false},
        {"white-space pattern", rule(Field::content, " \t\n", Match::contains), dictation(), nullptr, false},
        {"non-ASCII case", rule(Field::app, "ÉDITEUR", Match::equals), dictation(u"éditeur"_qs), "", true},
    };
    for (const MatchCase& c : cases) {
        const QString text = c.text ? QString::fromUtf8(c.text) : matchText;
        EXPECT_EQ(MemoryPrivacyRule::isExcluded(c.source, text, {c.rule}), c.excluded) << c.name;
    }
}

TEST(MemoryPrivacyRuleTest, AnyMatchingRuleExcludesAndNoRulesExcludeNothing) {
    const QList<MemoryPrivacyRule> rules = {rule(Field::app, "mail", Match::equals),
                                            rule(Field::content, "secret", Match::contains)};
    EXPECT_TRUE(MemoryPrivacyRule::isExcluded(dictation(), u"a SECRET plan"_qs, rules));
    EXPECT_FALSE(MemoryPrivacyRule::isExcluded(dictation(), u"a plan"_qs, rules));
    EXPECT_FALSE(MemoryPrivacyRule::isExcluded(dictation(), u"secret"_qs, {}));
}

class MemoryPrivacyRuleLoadTest : public ::testing::Test {
protected:
    UserDefaults& defaults = UserDefaults::standard();
};

TEST_F(MemoryPrivacyRuleLoadTest, StoredListRoundTripsInOrderWithUpperCaseIDs) {
    const QList<MemoryPrivacyRule> rules = {rule(Field::url, "x", Match::equals, false),
                                            rule(Field::content, "y", Match::contains)};
    const QByteArray data = MemoryPrivacyRule::encodeList(rules);
    EXPECT_TRUE(data.contains(rules[0].id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    defaults.setData(MemoryPrivacyRule::settingsKey, data);
    EXPECT_EQ(MemoryPrivacyRule::loadRules(), rules);
}

TEST_F(MemoryPrivacyRuleLoadTest, LoadIsAllOrNothing) {
    const char* good =
        R"({"id":"0b9f0c1e-8d3a-4c7e-9f5b-2a6d1e4c3b7a","field":"app","pattern":"Mail","matchType":"equals","enabled":true,"extra":1})";
    const auto list = [&](const char* second) {
        return QByteArray("[") + good + (second ? QByteArray(",") + second : QByteArray()) + "]";
    };
    // A lower-case id and an unknown key still read.
    defaults.setData(MemoryPrivacyRule::settingsKey, list(nullptr));
    ASSERT_EQ(MemoryPrivacyRule::loadRules().size(), 1);
    EXPECT_EQ(MemoryPrivacyRule::loadRules()[0].pattern, u"Mail"_qs);

    struct Bad {
        const char* name;
        QByteArray data;
    };
    const std::vector<Bad> bad = {
        {"unknown matchType",
         list(
             R"({"id":"0B9F0C1E-8D3A-4C7E-9F5B-2A6D1E4C3B7B","field":"app","pattern":"x","matchType":"startsWith","enabled":true})")},
        {"missing enabled",
         list(R"({"id":"0B9F0C1E-8D3A-4C7E-9F5B-2A6D1E4C3B7B","field":"app","pattern":"x","matchType":"equals"})")},
        {"field in other case",
         list(
             R"({"id":"0B9F0C1E-8D3A-4C7E-9F5B-2A6D1E4C3B7B","field":"App","pattern":"x","matchType":"equals","enabled":true})")},
        {"null pattern",
         list(
             R"({"id":"0B9F0C1E-8D3A-4C7E-9F5B-2A6D1E4C3B7B","field":"app","pattern":null,"matchType":"equals","enabled":true})")},
        {"bad id", list(R"({"id":"not-a-uuid","field":"app","pattern":"x","matchType":"equals","enabled":true})")},
        {"element not an object", list("3")},
        {"not an array", QByteArray(good)},
        {"not JSON", QByteArray("[{")},
    };
    for (const Bad& b : bad) {
        defaults.setData(MemoryPrivacyRule::settingsKey, b.data);
        EXPECT_TRUE(MemoryPrivacyRule::loadRules().isEmpty()) << b.name;
    }

    defaults.setString(MemoryPrivacyRule::settingsKey, QString::fromUtf8(list(nullptr)));
    EXPECT_TRUE(MemoryPrivacyRule::loadRules().isEmpty()) << "a string is not data";
    defaults.set(MemoryPrivacyRule::settingsKey, QVariant());
    EXPECT_TRUE(MemoryPrivacyRule::loadRules().isEmpty()) << "absent";
}

} // namespace
} // namespace ostrel
