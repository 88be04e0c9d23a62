#include "UiTestSupport.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "providers/ProviderAppIcon.h"
#include "support/runtime/TestSupport.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/widgets/WidgetParts.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using P = QuickAnswerProviderID;

QIcon solidIcon(const QColor& color) {
    QPixmap pixmap(64, 64);
    pixmap.fill(color);
    return QIcon(pixmap);
}

class ProviderBrandViewsTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }
};

// Each provider's application's look is read once, off the GUI thread; until it is in there is
// no icon, after it the answer (an empty one too) is kept.
TEST_F(ProviderBrandViewsTest, AppIconsAreLookedUpOncePerProvider) {
    const QString claude = QStringLiteral("com.anthropic.claudefordesktop");
    const QString cursor = QStringLiteral("com.todesktop.230313mzl4w4u92");
    Workspace& workspace = Platform::shared().workspace();
    ProviderAppIconCache cache;
    EXPECT_TRUE(cache.icon(P::claudeCode).isNull()); // not read yet
    ASSERT_TRUE(test::waitUntil([&] { return workspace.applicationLook(claude).has_value(); }));
    EXPECT_TRUE(cache.icon(P::claudeCode).isNull()); // not installed
    test::simDesktop().addInstalledApplication({claude, QStringLiteral("Claude"), QStringLiteral("/apps/claude")},
                                               solidIcon(Qt::red));
    test::simDesktop().addInstalledApplication({cursor, QStringLiteral("Cursor"), QStringLiteral("/apps/cursor")},
                                               solidIcon(Qt::green));
    EXPECT_TRUE(cache.icon(P::claudeCode).isNull()); // the empty answer is kept
    EXPECT_TRUE(cache.icon(P::cursor).isNull());     // not read yet
    ASSERT_TRUE(test::waitUntil([&] { return workspace.applicationLook(cursor).has_value(); }));
    EXPECT_FALSE(cache.icon(P::cursor).isNull());
    EXPECT_TRUE(cache.icon(P::codex).isNull());
    EXPECT_TRUE(cache.icon(P::ostrelBackend).isNull());
    EXPECT_EQ(test::simDesktop().applicationLookReadsStarted(), 2);
}

TEST_F(ProviderBrandViewsTest, MarkContentAndLabel) {
    EXPECT_EQ(ProviderBrandMark::content(P::ostrelBackend), ProviderBrandMark::Content::sparkles);
    EXPECT_EQ(ProviderBrandMark::content(P::codex), ProviderBrandMark::Content::asset);
    EXPECT_EQ(ProviderBrandMark::assetName(P::codex), "CodexMark");
    EXPECT_EQ(ProviderBrandMark::sparklesPoints(28), 14);
    ProviderBrandMark mark(P::claudeCode, 28, 7);
    EXPECT_EQ(mark.size(), QSize(28, 28));
    EXPECT_EQ(mark.accessibleName(), "Claude Code icon");

    // Every agent's artwork renders, and the corners are clipped away.
    for (P provider : {P::codex, P::claudeCode, P::cursor, P::ostrelBackend}) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ProviderBrandMark::paint(painter, QRectF(0, 0, 40, 40), provider, 10);
        painter.end();
        EXPECT_GT(qAlpha(image.pixel(20, 20)), 0) << displayName(provider).toStdString();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << displayName(provider).toStdString();
    }
}

TEST_F(ProviderBrandViewsTest, IdentityRowNamesProviderAndModel) {
    QuickAnswerAnswerAttribution attribution;
    attribution.selection.providerID = P::codex;
    attribution.selection.modelID = QStringLiteral("gpt-5");
    attribution.selection.modelDisplayName = QStringLiteral("GPT-5");
    attribution.selection.effort = QStringLiteral("high");
    ProviderAnswerIdentityRow row(Loc::shared(), attribution);
    EXPECT_EQ(row.findChild<LineText*>("provider")->text(), "Codex");
    EXPECT_EQ(row.findChild<LineText*>("answeredBy")->text(), attribution.selection.answeredByText());
    EXPECT_TRUE(row.answeredByText().startsWith("Answered by GPT-5"));
    EXPECT_EQ(row.accessibleName(), "Answered by Codex, " + attribution.selection.answeredByText());
    const QString label = row.accessibleName();
    attribution.reroutedFromModelID = QStringLiteral("gpt-4");
    row.setAttribution(attribution);
    EXPECT_EQ(row.accessibleName(), label);
}

} // namespace
} // namespace ostrel
