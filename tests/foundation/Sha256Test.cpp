#include "foundation/Sha256.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(Sha256, ShortHashOfTheUtf8Bytes) {
    EXPECT_EQ(sha256Hex(QStringLiteral("abc")), QStringLiteral("ba7816bf8f01cfea"));
    EXPECT_EQ(sha256Hex(QStringLiteral("é 漢字")), QStringLiteral("8a737c1335d96324"));
    EXPECT_EQ(sha256Hex(QString()), QStringLiteral("nil"));
    EXPECT_EQ(sha256Hex(std::nullopt), QStringLiteral("nil"));
    // Only absence and emptiness give "nil"; the text "nil" and blanks are hashed, unnormalised.
    EXPECT_EQ(sha256Hex(QStringLiteral("nil")).size(), 16);
    EXPECT_EQ(sha256Hex(QStringLiteral(" ")).size(), 16);
    EXPECT_NE(sha256Hex(QString::fromUtf8("\u00e9")), sha256Hex(QString::fromUtf8("e\u0301")));
}

TEST(Sha256, PrefixOfTheFullDigest) {
    const QString empty = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256HexPrefix(QString(), 12), empty.left(12));
    EXPECT_EQ(sha256HexPrefix(QString(), 0), QString());
    EXPECT_EQ(sha256HexPrefix(QString(), 64), empty);
    EXPECT_EQ(sha256HexPrefix(QString(), 100), empty);
    EXPECT_EQ(sha256HexPrefix(QStringLiteral("abc"), 12), QStringLiteral("ba7816bf8f01"));
}
