#include "runtime/Text.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
QString u8(const char* s) { return QString::fromUtf8(s); }
} // namespace

TEST(Text, GraphemesCountAndCutWholeCharacters) {
    struct Case {
        const char* text;
        qsizetype count;
        qsizetype cut;
        const char* prefix;
    };
    const Case cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"👍🏽👍", 2, 1, "👍🏽"}, // skin-tone modifier stays with its emoji
        {"👨‍👩‍👧‍👦x", 2, 1,
         "👨‍👩‍👧‍👦"}, // ZWJ family is one character (11 UTF-16 units)
        {"🇩🇪🇫🇷🇯🇵", 3, 2, "🇩🇪🇫🇷"},      // flags pair regional indicators
        {"中文字符", 4, 3, "中文字"},
        {"e\u0301a\u0308\u0323b", 3, 2, "e\u0301a\u0308\u0323"}, // combining marks
        {"\r\nx", 2, 1, "\r\n"},                                 // CR LF is a single character
        {"ab", 2, 5, "ab"},
        {"ab", 2, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(u8(c.text)), c.count) << c.text;
        EXPECT_EQ(graphemePrefix(u8(c.text), c.cut), u8(c.prefix)) << c.text;
    }
    EXPECT_EQ(graphemePrefix(u"abc", -1), "");
}

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaksOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\u00A0\u3000x\u2028\u2029", "x"},           // NBSP, ideographic space, line/paragraph separators
        {"\t\n\v\f\r\u0085y\u2003\u202F\u205F", "y"}, // controls, NEL, em space, narrow NBSP, math space
        {"\u200Bz\u200B", "\u200Bz\u200B"},           // zero-width space is not white space
        {"\uFEFFz", "\uFEFFz"},
        {" \u0301a ", "\u0301a"}, // trims code points, not characters
        {" \u3000 ", ""},
        {"😀", "😀"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmedWhitespaceAndNewlines(u8(c.in)), u8(c.out)) << c.in;
}

TEST(Text, SameShareCountsEditsOverTheLongerText) {
    struct Case {
        const char* a;
        const char* b;
        Qt::CaseSensitivity cs;
        double share;
    };
    const Case cases[] = {
        {"", "  ", Qt::CaseSensitive, 1.0},          {"release notes", "releasenotes", Qt::CaseSensitive, 1.0},
        {"abcd", "abXd", Qt::CaseSensitive, 0.75},   {"abcd", "ab", Qt::CaseSensitive, 0.5},
        {"Putin", "putL", Qt::CaseInsensitive, 0.6}, {"ABCD", "abcd", Qt::CaseSensitive, 0.0},
        {"ABCD", "abcd", Qt::CaseInsensitive, 1.0},  {"季度预算", "季度預算", Qt::CaseSensitive, 0.75},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(sameShare(QString::fromUtf8(c.a), QString::fromUtf8(c.b), c.cs), c.share)
            << c.a << " / " << c.b;
}

TEST(Text, UuidTextHasNoBraces) {
    const QUuid id = QUuid::fromString(u"{0f8fad5b-d9cb-469f-a165-70867728950e}");
    EXPECT_EQ(uuidUpper(id), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(uuidLower(id), "0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString fresh = newUuidUpper();
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_EQ(fresh, fresh.toUpper());
    EXPECT_FALSE(QUuid::fromString(fresh).isNull());
}

TEST(Text, Base64DecodesStrictly) {
    EXPECT_EQ(decodeBase64Strict(QByteArray("aGVsbG8=")), QByteArray("hello"));
    EXPECT_EQ(decodeBase64Strict(QByteArray("")), QByteArray(""));
    EXPECT_EQ(decodeBase64Strict(QStringLiteral("+/8=")), QByteArray("\xfb\xff", 2));
    for (const char* bad : {"aGVsbG8", "aGVs bG8=", "aGVsbG8=\n", "aGV$bG8=", "aGVsbG8==", "a===", "-_8=", "=aGV"})
        EXPECT_EQ(decodeBase64Strict(QByteArray(bad)), std::nullopt) << bad;
    EXPECT_EQ(decodeBase64Strict(u8("aGVsbG8é")), std::nullopt);
    for (const char* bad : {"ab=c", "a=bc", "ab==abcd",
                            "\xc3\xa9"
                            "bcd"})
        EXPECT_EQ(decodeBase64Strict(QByteArray(bad)), std::nullopt) << bad;
}

TEST(Text, Base64RoundTripsEveryTailLength) {
    QByteArray bytes;
    quint32 state = 7;
    for (int size = 0; size <= 70; ++size) {
        const QByteArray encoded = bytes.toBase64();
        EXPECT_EQ(decodeBase64Strict(encoded), bytes) << size;
        EXPECT_EQ(decodeBase64Strict(QString::fromLatin1(encoded)), bytes) << size;
        state = state * 1664525u + 1013904223u;
        bytes.append(char(state >> 24));
    }
}
