// The embedding text of a memory: its labelled lines, the byte cut and the hash.

#include "history/MemoryEmbeddingText.h"

#include "history/MemoryTestSupport.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(MemoryEmbeddingText, LinesInTheirOrder) {
    MemoryPacket p = makePacket(QStringLiteral("mem_qa_1"), QStringLiteral("H1"));
    p.organizer = makeOrganizer();
    p.content.userQuestion = QStringLiteral("  what bird?  ");
    p.content.refinedQuestion = QStringLiteral("   ");
    p.source.app = QStringLiteral("Safari");
    p.source.url = QStringLiteral(" HTTPS://Birds.example/heron ");
    p.content.evidenceText = QStringLiteral("a photo");
    MemoryPacket::Evidence::Item item;
    item.text = QStringLiteral("grey bird");
    item.sourceURL = QStringLiteral("ftp://files.example/x");
    p.evidence.items = {item};
    p.organizer->entities << OrganizerOutput::Entity{QString(), QStringLiteral("place"), 0.1};
    p.organizer->recallPhrases = {QString(), QStringLiteral(" ")};

    const MemoryEmbeddingText text(p);
    EXPECT_EQ(text.text, QStringLiteral("Title: Grey heron\n"
                                        "Summary: Identified a grey heron.\n"
                                        "Intent: identify\n"
                                        "Visual: Ardea cinerea\n"
                                        "Question: what bird?\n"
                                        "Answer: answer of mem_qa_1\n"
                                        "Tags: birds\n"
                                        "Entities: Grey heron (species),  (place)\n"
                                        "Recall:  \n"
                                        "SystemTags: memory_layer:now\n"
                                        "SourceType: quick_answer\n"
                                        "App: Safari\n"
                                        "URL: HTTPS://Birds.example/heron\n"
                                        "CreatedAt: 2025-03-04T05:06:07Z\n"
                                        "Evidence: a photo\n"
                                        "EvidenceText: grey bird"));
    EXPECT_EQ(text.version, 2);
    EXPECT_EQ(text.textHash, memoryTextHash(QStringLiteral("v2\n") + text.text));
    EXPECT_NE(text.textHash, memoryTextHash(QStringLiteral("v3\n") + text.text)) << "the version is hashed";
    EXPECT_EQ(text.textHash.size(), 64);
}

TEST(MemoryEmbeddingText, WithoutOrganizerOutputOnlyThePacketsOwnLines) {
    MemoryPacket p = makePacket(QStringLiteral("mem_dl_1"), QStringLiteral("H1"));
    p.content.userQuestion.clear();
    p.content.answerSummary.clear();
    p.source.type = MemoryPacket::Source::Kind::dictaline;
    p.source.url = QStringLiteral("example.com");
    EXPECT_EQ(MemoryEmbeddingText(p).text, QStringLiteral("SystemTags: memory_layer:now\n"
                                                          "SourceType: dicta_line\n"
                                                          "CreatedAt: 2025-03-04T05:06:07Z"));
}

TEST(MemoryEmbeddingText, CutHalvesTheExcessAtCharacterBoundaries) {
    struct Case {
        QString text;
        qsizetype expectedBytes;
    } cases[] = {
        {QString(7000, QLatin1Char('a')), 7000}, {QString(7001, QLatin1Char('a')), 7000},
        {QString(7100, QLatin1Char('a')), 7000}, // 50, 25, 12, 6, 3, 2, 1, 1
        {QString(3600, QChar(0x00E9)), 7000},    // two bytes each
        {QString(2400, QChar(0x4E2D)), 6900},    // three bytes each: 100 characters go at once
    };
    for (const Case& c : cases) {
        const QString cut = truncateToUTF8Bytes(c.text, 7000);
        EXPECT_EQ(cut.toUtf8().size(), c.expectedBytes) << c.text.size();
        EXPECT_TRUE(c.text.startsWith(cut));
    }
}

} // namespace
} // namespace ostrel::test
