#include "delivery/DictalinePreparedTurnResult.h"
#include "delivery/PreparedImageReceiptEvidence.h"
#include "delivery/TextInjector.h"
#include "delivery/TranscriptDeliveryRegistry.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using E = PreparedImageReceiptEvidence;
using C = PreparedImageReceiptCoverage;

TEST(PreparedImageReceiptEvidenceTest, ClassifiesCountsAndRejectsContradictions) {
    struct Case {
        qint64 a, d, s, w;
        E evidence;
        C coverage;
    };
    const qint64 big = std::numeric_limits<qint64>::max();
    const Case cases[] = {
        {0, 0, 0, 0, E::notAttempted, C::notAttempted},
        {0, 1, 0, 0, E::invalid, C::invalid},
        {3, 3, 3, 0, E::strong, C::complete},
        {3, 3, 1, 1, E::mixed, C::partial},
        {2, 2, 0, 2, E::weak, C::complete},
        {2, 2, 0, 0, E::dispatchOnly, C::noReceipt},
        {2, 0, 0, 0, E::unconfirmed, C::noReceipt},
        {2, 3, 0, 0, E::invalid, C::invalid},
        {3, 2, 2, 1, E::invalid, C::invalid},
        {-1, 0, 0, 0, E::invalid, C::invalid},
        {big, big, big, big, E::invalid, C::invalid}, // the confirmed sum overflows
    };
    for (const Case& c : cases) {
        const auto [evidence, coverage] = classifyImageReceipts(c.a, c.d, c.s, c.w);
        EXPECT_EQ(evidence, c.evidence) << c.a << " " << c.d << " " << c.s << " " << c.w;
        EXPECT_EQ(coverage, c.coverage) << c.a << " " << c.d << " " << c.s << " " << c.w;
    }
    EXPECT_TRUE(isStronglyComplete(E::strong, C::complete));
    EXPECT_FALSE(isStronglyComplete(E::strong, C::partial));
    EXPECT_FALSE(isStronglyComplete(E::mixed, C::complete));
    EXPECT_EQ(fromString<E>(u"dispatch_only"), E::dispatchOnly);
    EXPECT_EQ(fromString<E>(u"dispatchOnly"), std::nullopt);
    EXPECT_EQ(fromString<C>(u"no_receipt"), C::noReceipt);
}

TEST(DictalineInjectionDispatchTest, BranchesHaveTheirRawValues) {
    using B = DictalineInjectionDispatch::Branch;
    for (const auto& [branch, raw] : {std::pair{B::localTextView, "localTextView"}, std::pair{B::textOnly, "textOnly"},
                                      std::pair{B::textAndImages, "textAndImages"}}) {
        EXPECT_EQ(toString(branch), QString::fromLatin1(raw));
        EXPECT_EQ(fromString<B>(QString::fromLatin1(raw)), branch);
    }
    EXPECT_EQ(fromString<B>(u"text_only"), std::nullopt);
}

TEST(TranscriptDeliveryRegistryTest, MatchesBundleIdentifiersExactly) {
    const auto& registry = TranscriptDeliveryRegistry::shared();
    EXPECT_EQ(registry.profiles().size(), 10);
    ASSERT_TRUE(registry.profile("com.apple.Notes"));
    EXPECT_EQ(registry.profile("com.apple.Notes")->pasteDelayMs, 100);
    for (const char* miss :
         {"com.apple.notes", "com.microsoft.PowerPoint", "com.apple.Notes ", "com.apple.Notes\n", ""})
        EXPECT_FALSE(registry.profile(QString::fromUtf8(miss))) << miss;
    EXPECT_TRUE(registry.profile("com.microsoft.Powerpoint"));
    EXPECT_TRUE(registry.profile("com.apple.mail"));
    for (const char* chat : {"com.tencent.xinWeChat", "net.whatsapp.WhatsApp", "com.apple.MobileSMS",
                             "com.alibaba.DingTalkMac", "com.bytedance.macos.feishu"}) {
        const auto p = registry.profile(QString::fromUtf8(chat));
        ASSERT_TRUE(p) << chat;
        EXPECT_EQ(p->imagePasteMethod, TranscriptDeliveryProfile::ImagePasteMethod::batchThenEnter);
        EXPECT_EQ(p->confirmDelayMs, 200);
        EXPECT_EQ(p->maxImagesPerPaste, 9);
        const bool slow = QByteArray(chat) == "com.tencent.xinWeChat" || QByteArray(chat) == "net.whatsapp.WhatsApp";
        EXPECT_EQ(p->pasteDelayMs, slow ? 300 : 200) << chat;
    }
}

TEST(TextInjectorTest, ComposerClickPointKeepsInsideTheWindow) {
    EXPECT_EQ(TextInjector::composerClickPoint("com.tencent.xinWeChat", CGRect(100, 100, 1000, 800)),
              (CGPoint{180, 748}));
    EXPECT_EQ(TextInjector::composerClickPoint("com.apple.MobileSMS", CGRect(0, 0, 600, 400)), (CGPoint{300, 344}));
    // A window too small for the offsets is clamped to 32 pt inside its edges.
    EXPECT_EQ(TextInjector::composerClickPoint("com.apple.MobileSMS", CGRect(0, 0, 80, 60)), (CGPoint{40, 28}));
}

TEST(TextInjectorTest, TerminalsGetImagePathsAsText) {
    const QList<QUrl> two{QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.png")};
    EXPECT_EQ(TextInjector::appendingImagePaths("look here \n", two), "look here\n\n[Images]\n/tmp/a.png\n/tmp/b.png");
    EXPECT_EQ(TextInjector::appendingImagePaths("x", {two[0]}), "x\n\n[Image]\n/tmp/a.png");
    EXPECT_EQ(TextInjector::appendingImagePaths("  ", {two[0]}), "[Image]\n/tmp/a.png");
    EXPECT_EQ(TextInjector::appendingImagePaths(" keep ", {}), " keep ");
}

} // namespace
} // namespace ostrel
