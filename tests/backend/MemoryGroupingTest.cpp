// The source group and grouping tags of a memory packet.

#include "backend/MemoryPacket.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using Kind = MemoryPacket::Source::Kind;

MemoryPacket packet() {
    MemoryPacket p;
    p.memoryID = QStringLiteral("m");
    p.historyItemID = QStringLiteral("h");
    return p;
}

TEST(MemoryGrouping, SourceGroupKey) {
    struct Case {
        Kind kind;
        std::optional<QString> domain, title;
        const char* expected;
    };
    const Case cases[] = {
        {Kind::quickAnswer, QStringLiteral("m.YouTube.com"), QStringLiteral("talk.pdf"), "youtube"},
        {Kind::quickAnswer, std::nullopt, QStringLiteral("Report.PDF"), "pdf"},
        {Kind::quickAnswer, QStringLiteral("de.wikipedia.org"), QStringLiteral("Reiher"), "wikipedia"},
        {Kind::quickAnswer, QStringLiteral("Example.ORG"), std::nullopt, "example.org"},
        {Kind::dictaline, std::nullopt, QStringLiteral("notes.pdf.txt"), "dicta_line"},
        {Kind::quickAnswer, QString(), std::nullopt, "other"},
    };
    for (const Case& c : cases) {
        MemoryPacket p = packet();
        p.source = {c.kind, QStringLiteral("Browser"), c.domain, c.title, QStringLiteral("https://youtube.com/x.pdf")};
        EXPECT_EQ(p.sourceGroupKey(), QString::fromLatin1(c.expected)) << c.expected;
    }
}

TEST(MemoryGrouping, TagsAreNormalisedAndKeptInFirstSeenOrder) {
    MemoryPacket p = packet();
    p.systemTags = {QStringLiteral("memory_layer:now"), QStringLiteral("source:quick_answer"),
                    QStringLiteral("domain:Example_Site.org")};
    EXPECT_EQ(p.groupingTags(), QList<QString>{QStringLiteral("example-site.org")}); // no organizer: only the domain

    OrganizerOutput o;
    o.semanticTags = {QStringLiteral("Machine_Learning"),
                      QStringLiteral("content:article"),
                      QStringLiteral("  birds\n"),
                      QStringLiteral("machine learning"),
                      QStringLiteral("MACHINE--LEARNING"),
                      QStringLiteral("_-_"),
                      QStringLiteral("   "),
                      QStringLiteral("example-site.org")};
    p.organizer = o;
    EXPECT_EQ(p.groupingTags(), (QList<QString>{QStringLiteral("machine-learning"), QStringLiteral("birds"),
                                                QStringLiteral("-"), QStringLiteral("example-site.org")}));
    p.systemTags.clear();
    p.organizer->semanticTags.clear();
    EXPECT_TRUE(p.groupingTags().isEmpty());
}

} // namespace
} // namespace ostrel::test
