// The material chips under a Quick Answer question: their colours and badges by usage, what a
// click opens, their tooltips, and the row's sections.

#include "UiTestSupport.h"

#include "support/runtime/TestSupport.h"
#include "ui/answers/QAImagePreview.h"
#include "ui/answers/QATextEvidencePreview.h"
#include "ui/answers/QuickAnswerMaterialChips.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/WidgetParts.h"

#include <QBuffer>
#include <QEnterEvent>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Kind = QuickAnswerAttentionMaterialKind;
using Usage = ChipUsageState;
using Badge = QuickAnswerMaterialChipView::Badge;

const QString kStyling = u"settings.beta.qaMultiSelectionMaterials"_s;

QString pngBase64() {
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QuickAnswerMaterialChip chip(Kind kind, std::optional<QString> image, std::optional<QString> text,
                             Usage usage = Usage::pending) {
    return {u"c-"_s + QString::number(int(kind)), u"Label"_s, kind, std::move(image), std::move(text), usage};
}

void hover(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &enter);
}

class MaterialChipsTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }
    void TearDown() override {
        QAImagePreview::close();
        QATextEvidencePreview::close();
        test::setFlag(kStyling, std::nullopt);
        test::drainMain();
    }
};

TEST_F(MaterialChipsTest, ColoursFollowTheUsageAndTheStylingSwitch) {
    const QColor blue(45, 91, 255);
    const auto tint = [](QColor c, double a) {
        c.setAlphaF(float(a));
        return c;
    };
    const struct {
        Usage usage;
        bool styling;
        QuickAnswerMaterialChipView::Colours expected;
    } cases[] = {
        {Usage::pending,
         true,
         {QColor(248, 250, 252), tint(QColor(203, 213, 225), 0.9), tint(QColor(148, 163, 184), 0.14),
          QColor(51, 65, 85)}},
        {Usage::notUsed,
         true,
         {QColor(248, 250, 252), QColor(226, 232, 240), tint(QColor(148, 163, 184), 0.1), QColor(100, 116, 139)}},
        {Usage::used, true, {tint(blue, 0.08), tint(blue, 0.28), tint(blue, 0.12), blue}},
        {Usage::used, false, {tint(blue, 0.08), tint(blue, 0.28), tint(blue, 0.12), blue}},
        {Usage::pending,
         false,
         {QColor(248, 250, 252), QColor(226, 232, 240), tint(QColor(148, 163, 184), 0.12), QColor(100, 116, 139)}},
        {Usage::notUsed,
         false,
         {QColor(248, 250, 252), QColor(226, 232, 240), tint(QColor(148, 163, 184), 0.12), QColor(100, 116, 139)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.usage) * 10 + c.styling);
        const auto got = QuickAnswerMaterialChipView::colours(c.usage, c.styling);
        EXPECT_EQ(got.background.rgba(), c.expected.background.rgba());
        EXPECT_EQ(got.border.rgba(), c.expected.border.rgba());
        EXPECT_EQ(got.iconBackground.rgba(), c.expected.iconBackground.rgba());
        EXPECT_EQ(got.icon.rgba(), c.expected.icon.rgba());
    }
}

TEST_F(MaterialChipsTest, AClickOpensTheImageElseTheTrimmedTextAndAChipWithoutEitherIsOff) {
    QuickAnswerMaterialChipView image(chip(Kind::manualScreenshot, pngBase64(), u"caption"_s));
    EXPECT_TRUE(image.isEnabled());
    image.click();
    ASSERT_TRUE(QAImagePreview::panel());
    EXPECT_EQ(QAImagePreview::panel()->findChild<LineText*>(u"title"_s)->text(), u"Screenshot evidence"_s);
    EXPECT_FALSE(QATextEvidencePreview::panel());

    // Base64 with a line break does not decode: the icon shows and the text opens.
    QString broken = pngBase64();
    broken.insert(4, u'\n');
    QuickAnswerMaterialChipView text(chip(Kind::gazeFrame, broken, u"  seen words \n"_s));
    EXPECT_FALSE(text.previewImage());
    text.click();
    ASSERT_TRUE(QATextEvidencePreview::panel());
    auto* view = QATextEvidencePreview::panel()->findChild<QATextEvidencePreviewView*>();
    EXPECT_EQ(view->findChild<LineText*>(u"title"_s)->text(), u"Gaze evidence"_s);

    QuickAnswerMaterialChipView blank(chip(Kind::selectedText, std::nullopt, u"   "_s));
    EXPECT_FALSE(blank.isEnabled());
    hover(&blank);
    EXPECT_EQ(blank.badge(), Badge::none);
}

TEST_F(MaterialChipsTest, BadgesAndTooltipsFollowTheUsageWhenStylingIsOn) {
    QuickAnswerMaterialChipView used(chip(Kind::manualScreenshot, pngBase64(), std::nullopt, Usage::used));
    hover(&used);
    EXPECT_EQ(used.badge(), Badge::used); // even while hovered
    EXPECT_EQ(used.helpText(), u"View captured screenshot - Used in this answer"_s);
    QuickAnswerMaterialChipView pending(chip(Kind::selectedText, std::nullopt, u"words"_s));
    EXPECT_EQ(pending.badge(), Badge::none);
    hover(&pending);
    EXPECT_EQ(pending.badge(), Badge::preview);
    QuickAnswerMaterialChipView none(chip(Kind::activeWindowFrame, std::nullopt, std::nullopt, Usage::notUsed));
    EXPECT_EQ(none.helpText(), u"Attached but not referenced"_s);

    test::setFlag(kStyling, false);
    EXPECT_EQ(used.badge(), Badge::preview);
    EXPECT_EQ(used.helpText(), u"View captured screenshot"_s);
    EXPECT_EQ(none.helpText(), QString());
}

TEST_F(MaterialChipsTest, TheRowTitlesItsSectionsOnlyWhenBothKindsArePresent) {
    QuickAnswerMaterialChipRow texts(
        {chip(Kind::selectedText, std::nullopt, u"a"_s), chip(Kind::selectedText, std::nullopt, u"b"_s)});
    EXPECT_TRUE(texts.sectionTitles().isEmpty());
    EXPECT_EQ(texts.findChild<CapsuleLabel*>(u"chipCount"_s)->text(), u"2"_s);

    QuickAnswerMaterialChipRow both(
        {chip(Kind::gazeFrame, pngBase64(), std::nullopt), chip(Kind::selectedText, std::nullopt, u"a"_s)});
    EXPECT_EQ(both.sectionTitles(), (QStringList{u"Text"_s, u"Images"_s}));
    const auto views = both.chipViews();
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(views[0]->chip().kind, Kind::selectedText); // text first
    // A long label stays within the chip's 190 points.
    QuickAnswerMaterialChip wide = chip(Kind::selectedText, std::nullopt, u"x"_s);
    wide.label = u"a very long label "_s.repeated(10);
    EXPECT_LE(QuickAnswerMaterialChipView(wide).sizeHint().width(), 190);
}

} // namespace
} // namespace ostrel
