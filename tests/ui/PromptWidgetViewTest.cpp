// The prompt builder panel's compose step drawn offscreen, its controls driving the state, and the
// editor's chips.

#include "ui/prompt/PromptWidgetView.h"

#include "UiTestSupport.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"
#include "ui/prompt/ChipAttachment.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

PromptMaterial material(const QString& id, const QString& name) {
    PromptMaterial m;
    m.id = id;
    m.name = name;
    m.emoji = u"📄"_s;
    m.strategies = {T4Strategy::fullFile, T4Strategy::summaryOnly};
    return m;
}

template <class W>
W* child(const QWidget* root, const QString& name) {
    for (W* w : root->findChildren<W*>(name))
        if (w->isVisibleTo(root)) return w;
    return nullptr;
}

class PromptWidgetViewTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }

    PromptWidgetView* show(const QString& text, QList<PromptMaterial> materials = {}) {
        auto* view = new PromptWidgetView(text, std::move(materials), QUuid::createUuid(), [this] { ++closed; });
        hosted = std::make_unique<test::HostedView>(view, QSize(740, 580));
        test::drainMain();
        return view;
    }

    std::unique_ptr<test::HostedView> hosted;
    int closed = 0;
};

TEST_F(PromptWidgetViewTest, TheComposeStepShowsTheMaterialsRowsOnlyWithMaterials) {
    PromptWidgetView* view = show(u"Summarise this"_s);
    auto* editor = child<QTextEdit>(view, u"promptEditor"_s);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->toPlainText(), u"Summarise this"_s);
    EXPECT_FALSE(child<QWidget>(view, u"materialsRow"_s));
    EXPECT_FALSE(child<QWidget>(view, u"dividerHandle"_s));
    EXPECT_EQ(child<QToolButton>(view, u"targetMenu"_s)->text(), u"ChatGPT Desktop"_s);
    EXPECT_FALSE(child<QToolButton>(view, u"targetWindow"_s)); // a clipboard target has no window
    EXPECT_EQ(child<QLabel>(view, u"targetStatus"_s)->text(), u"Copy & paste"_s);
    auto* regenerate = view->findChild<QAbstractButton*>(u"regenerate"_s);
    EXPECT_FALSE(regenerate->isVisibleTo(view));
    EXPECT_EQ(view->findChild<QAbstractButton*>(u"mainAction"_s)->text(), u"Copy"_s);

    // Typing reaches the state; a reference added by the state reaches the editor.
    editor->setPlainText(u"Summarise this file"_s);
    EXPECT_EQ(view->state().text(), u"Summarise this file"_s);
    PromptMaterial notes = material(u"m1"_s, u"notes.txt"_s);
    notes.selectedTextFull = QList<QString>{u"first line\nsecond line"_s};
    view->state().insertReference(notes);
    EXPECT_EQ(editor->toPlainText(), u"Summarise this file [notes.txt] "_s);

    // The first material brings in the divider and the list.
    PromptWidgetView* withMaterials = show(u"Look"_s, {notes, material(u"m2"_s, u"b.pdf"_s)});
    ASSERT_TRUE(child<QWidget>(withMaterials, u"materialsRow"_s));
    EXPECT_TRUE(child<QWidget>(withMaterials, u"dividerHandle"_s));
    EXPECT_EQ(child<QLabel>(withMaterials, u"materialsCount"_s)->text(), u"2 references"_s);
    EXPECT_EQ(withMaterials->findChildren<QWidget*>(u"materialCard"_s).size(), 2);
    EXPECT_EQ(child<QLabel>(withMaterials, u"selectionLines"_s)->text(), u"(~2 lines)"_s);
    EXPECT_TRUE(withMaterials->findChild<QAbstractButton*>(u"regenerate"_s)->isVisibleTo(withMaterials));

    const QImage shot = withMaterials->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 30).rgb(), QColor(Qt::white).rgb());
}

TEST_F(PromptWidgetViewTest, CardAndRowControlsEditTheTextAndTheMaterials) {
    PromptMaterial notes = material(u"m1"_s, u"notes.txt"_s);
    notes.selectedTextFull = QList<QString>{u"say \"hi\""_s};
    PromptWidgetView* view = show(u"Check"_s, {notes, material(u"m2"_s, u"b.pdf"_s)});
    PromptPanelState& state = view->state();

    child<QToolButton>(view, u"insertSelectedText"_s)->click();
    EXPECT_EQ(state.text(), u"Check [notes.txt: \"say \"hi\"\"] "_s);
    child<QToolButton>(view, u"insertReference"_s)->click();
    EXPECT_EQ(state.text(), u"Check [notes.txt: \"say \"hi\"\"] [notes.txt] "_s);

    // The quote opens the preview sheet; closing it any way clears its text.
    child<QToolButton>(view, u"selectionQuote"_s)->click();
    test::drainMain();
    auto* sheet = view->findChild<QDialog*>(u"selectedTextPreview"_s);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<QTextBrowser*>()->toPlainText(), u"— notes.txt —\n\nsay \"hi\""_s);
    sheet->reject();
    test::drainMain();
    EXPECT_FALSE(state.previewTextContent());

    child<QToolButton>(view, u"removeMaterial"_s)->click();
    test::drainMain();
    EXPECT_EQ(state.text(), u"Check"_s);
    ASSERT_EQ(state.materials().size(), 1);
    EXPECT_EQ(child<QLabel>(view, u"materialsCount"_s)->text(), u"1 reference"_s);

    // The header's close writes through the state and closes the window.
    child<QToolButton>(view, u"close"_s)->click();
    EXPECT_EQ(closed, 1);
}

TEST_F(PromptWidgetViewTest, FilesDroppedOnTheEditorBecomeMaterialsAndAShowAfterAHideKeepsEdits) {
    const QString path = test::testRoot() + u"/drop/a.txt"_s;
    QDir().mkpath(test::testRoot() + u"/drop"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();

    PromptWidgetView* view = show(u"hello"_s);
    auto* editor = child<QTextEdit>(view, u"promptEditor"_s);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &enter);
    test::drainMain(); // the editor reports the hover after the drag event
    EXPECT_TRUE(view->state().isDropTargeted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &drop);
    test::drainMain();
    EXPECT_FALSE(view->state().isDropTargeted());
    // The dropped file's reference shows as a chip and is written back as its token.
    EXPECT_EQ(editor->toPlainText(), u"hello \uFFFC "_s);
    EXPECT_EQ(plainPromptText(*editor->document()), u"hello [a.txt] "_s);
    EXPECT_TRUE(child<QWidget>(view, u"materialsRow"_s));

    editor->setPlainText(u"hello, edited"_s);
    hosted->panel->hide();
    hosted->panel->show();
    test::drainMain();
    EXPECT_EQ(editor->toPlainText(), u"hello, edited"_s);
    EXPECT_EQ(view->state().materials().size(), 1);
}

TEST_F(PromptWidgetViewTest, TheToastShowsItsTextVerbatimAndTheWindowButtonFollowsTheTarget) {
    PromptWidgetView* view = show(u"x"_s);
    view->state().showToast(u"widget.promptBuilder"_s, true);
    auto* toast = child<QLabel>(view, u"toast"_s);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text(), u"widget.promptBuilder"_s);
    test::advanceSeconds(2.3);
    EXPECT_FALSE(child<QLabel>(view, u"toast"_s));

    for (const PromptTarget& t : PromptTarget::all())
        if (t.label == u"Claude Code CLI") view->state().selectTarget(t);
    auto* button = child<QToolButton>(view, u"targetWindow"_s);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), u"Select target window"_s);
    EXPECT_EQ(child<QLabel>(view, u"targetStatus"_s)->text(), u"Select window"_s);
    TargetInstance instance;
    instance.id = u"1"_s;
    instance.displayName = u"a window named at some length"_s;
    view->state().chooseTargetInstance(instance);
    EXPECT_EQ(button->text(), u"a window named at so…"_s);
    EXPECT_EQ(button->toolTip(), u"Change target window"_s);
    EXPECT_EQ(view->findChild<QAbstractButton*>(u"mainAction"_s)->text(), u"Send"_s);
}

TEST_F(PromptWidgetViewTest, TheResultStepAndThePickerDrawTheState) {
    PromptWidgetView* view = show(u"Fix the cache"_s, {material(u"m1"_s, u"a.txt"_s)});
    PromptPanelState& state = view->state();
    T4BuildResult result;
    result.taskType = u"write_tests"_s;
    result.finalPrompt = u"Built prompt"_s;
    state.setBuildResult(result);
    state.setStep(2);
    ASSERT_TRUE(child<QWidget>(view, u"resultStep"_s));
    EXPECT_EQ(child<QLabel>(view, u"taskBadge"_s)->text(), u"Write Tests"_s);
    EXPECT_TRUE(child<QWidget>(view, u"builtState"_s));
    EXPECT_EQ(child<QLabel>(view, u"promptPreview"_s)->text(), u"Built prompt"_s);
    state.setBuildLoading(true);
    EXPECT_TRUE(child<QWidget>(view, u"buildingCard"_s));
    EXPECT_FALSE(child<QWidget>(view, u"discardResult"_s));
    child<QToolButton>(view, u"cancelBuild"_s)->click();
    EXPECT_EQ(state.step(), 1);
    EXPECT_FALSE(state.buildResult());

    TargetInstance a;
    a.id = u"1"_s;
    a.displayName = u"zsh"_s;
    state.showToast(u"under the picker"_s, false);
    state.presentWindowPicker({a});
    auto* picker = child<QWidget>(view, u"windowPicker"_s);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->geometry(), view->rect());
    auto* card = child<QWidget>(view, u"windowPickerCard"_s);
    EXPECT_NEAR(card->geometry().center().x(), view->width() / 2, 1);
    // The picker lies above the toast.
    const QList<QObject*> order = view->children();
    EXPECT_GT(order.indexOf(picker), order.indexOf(child<QLabel>(view, u"toast"_s)));
    auto* instance = child<QAbstractButton>(view, u"windowCard"_s);
    ASSERT_TRUE(instance);
    instance->click();
    EXPECT_FALSE(child<QWidget>(view, u"windowPicker"_s));
    EXPECT_EQ(state.selectedTargetInstance(), a);

    state.presentWindowPicker({});
    EXPECT_TRUE(child<QLabel>(view, u"pickerEmptyTitle"_s));
    state.dismissWindowPicker();

    // The companion hint closes from its Dismiss button, not from a click on its card.
    state.setShowExtensionHint(true);
    ASSERT_TRUE(child<QWidget>(view, u"extensionHint"_s));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(child<QWidget>(view, u"extensionHintCard"_s), &press);
    EXPECT_TRUE(state.showExtensionHint());
    child<QToolButton>(view, u"dismissHint"_s)->click();
    EXPECT_FALSE(child<QWidget>(view, u"extensionHint"_s));
}

TEST_F(PromptWidgetViewTest, TheCopiedStateOffersTheFileMaterialsAsCardsToDrag) {
    PromptMaterial file = material(u"m2"_s, u"b.pdf"_s);
    file.fileURL = QUrl::fromLocalFile(u"/tmp/b.pdf"_s);
    PromptWidgetView* view = show(u"Copied text"_s, {material(u"m1"_s, u"a.txt"_s), file});
    view->state().setStep(2);
    EXPECT_TRUE(child<QWidget>(view, u"copiedState"_s));
    EXPECT_EQ(view->findChildren<QWidget*>(u"attachmentCard"_s).size(), 1);
    EXPECT_EQ(child<QLabel>(view, u"filesHint"_s)->text(), u"1 file(s) · Drag into target app"_s);
    EXPECT_EQ(child<QLabel>(view, u"promptPreview"_s)->text(), u"Copied text"_s);
}

T4AttachmentPlanItem planItem(const QString& resource, const QString& label, bool inlined,
                              const QString& artifact = u"a"_s) {
    T4AttachmentPlanItem item;
    item.resourceId = resource;
    item.artifactId = artifact;
    item.label = label;
    item.inline_ = inlined;
    return item;
}

TEST(PromptAttachmentPlanTest, TheHeaderCountsThePlanAndEachItemShowsItsFirstMaterial) {
    Loc::shared().language = Loc::kEnglish;
    PromptMaterial duplicate = material(u"m1"_s, u"second copy.txt"_s);
    const QList<PromptMaterial> materials{material(u"m1"_s, u"notes.txt"_s), material(u"m2"_s, u"page.html"_s),
                                          duplicate};
    using Plan = PromptWidgetView::AttachmentPlanList;
    const auto titles = [](const Plan& plan) {
        QStringList out;
        for (const auto& [m, title] : plan.cards) out << m.name + u"|"_s + title;
        return out;
    };
    const auto rows = [](const Plan& plan) {
        QStringList out;
        for (const auto& row : plan.inlinedRows) out << row.title;
        return out;
    };

    const Plan none = PromptWidgetView::attachmentPlanList({}, {}, materials);
    EXPECT_EQ(none.hint, u"No attachments"_s);
    EXPECT_TRUE(none.cards.isEmpty() && none.inlinedRows.isEmpty());

    // Inlined only; an empty label falls back to the material's name, an unknown resource is
    // counted without a row.
    const Plan inlined = PromptWidgetView::attachmentPlanList(
        {}, {planItem(u"m2"_s, QString(), true), planItem(u"gone"_s, u"Lost"_s, true)}, materials);
    EXPECT_EQ(inlined.hint, u"All content inlined into prompt"_s);
    EXPECT_EQ(rows(inlined), QStringList{u"page.html"_s});
    EXPECT_EQ(inlined.inlinedCount, 2);
    EXPECT_TRUE(inlined.cards.isEmpty());

    // Attached: the same resource under two artifacts gives two cards of its first material; an
    // empty label stays empty on the card; the unknown one is counted only.
    const Plan attached = PromptWidgetView::attachmentPlanList({planItem(u"m1"_s, u"Notes"_s, false, u"x"_s),
                                                                planItem(u"m1"_s, QString(), false, u"y"_s),
                                                                planItem(u"gone"_s, u"Lost"_s, false)},
                                                               {}, materials);
    EXPECT_EQ(attached.hint, u"3 file(s) · Drag into target app"_s);
    EXPECT_EQ(titles(attached), (QStringList{u"notes.txt|Notes"_s, u"notes.txt|"_s}));
    EXPECT_EQ(attached.inlinedCount, 0);
}

TEST_F(PromptWidgetViewTest, TheBuiltStateListsAttachedFilesAsAGridOfThreeAndInlinedItemsAsRows) {
    QList<PromptMaterial> materials;
    for (int i = 1; i <= 5; ++i) materials << material(u"m"_s + QString::number(i), u"file"_s + QString::number(i));
    PromptWidgetView* view = show(u"Fix it"_s, materials);
    T4BuildResult result;
    result.finalPrompt = u"Built"_s;
    for (int i = 1; i <= 4; ++i) result.attachmentPlan << planItem(u"m"_s + QString::number(i), QString(), false);
    result.attachmentPlan << planItem(u"m5"_s, QString(), true);
    view->state().setBuildResult(result);
    view->state().setStep(2);
    test::drainMain();

    EXPECT_EQ(child<QLabel>(view, u"planHint"_s)->text(), u"4 file(s) · Drag into target app"_s);
    QList<QWidget*> cards;
    for (QWidget* card : view->findChildren<QWidget*>(u"attachmentCard"_s))
        if (card->isVisibleTo(view)) cards << card;
    ASSERT_EQ(cards.size(), 4);
    std::sort(cards.begin(), cards.end(),
              [](QWidget* a, QWidget* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    EXPECT_EQ(cards[0]->y(), cards[2]->y());
    EXPECT_GT(cards[3]->y(), cards[0]->y());
    EXPECT_EQ(cards[3]->x(), cards[0]->x());
    ASSERT_TRUE(child<QWidget>(view, u"inlinedSection"_s));
    EXPECT_EQ(child<QLabel>(view, u"inlinedCount"_s)->text(), u"1 item(s)"_s);
    EXPECT_EQ(view->findChildren<QWidget*>(u"inlinedRow"_s).size(), 1);

    // Back to the copied state: no plan.
    view->state().setBuildResult(std::nullopt);
    EXPECT_FALSE(child<QWidget>(view, u"attachmentPlan"_s));
    EXPECT_FALSE(child<QWidget>(view, u"inlinedSection"_s));
}

// ---- chips -------------------------------------------------------------------------------------------

TEST(ChipAttachmentTest, SuffixesAndSizes) {
    Loc::shared().language = Loc::kEnglish;
    const QString forty = u"0123456789012345678901234567890123456789"_s;
    const struct {
        const char* name;
        QString snippet;
        int lines;
        const char* suffix;
    } cases[] = {
        {"a.txt", QString(), 3, ""},
        {"a.txt", forty, 0, " \u2702\uFE0F \"012345678901234...\""},
        {"a.txt", u"short"_s, 1, " \u2702\uFE0F \"short...\" ~1line"},
        {"a.txt", u"short"_s, 4, " \u2702\uFE0F \"short...\" ~4lines"},
    };
    for (const auto& c : cases) {
        const ChipAttachment chip(u"📄"_s, QString::fromUtf8(c.name), std::nullopt, u"file"_s, c.snippet, c.lines);
        EXPECT_EQ(chip.suffix(), QString::fromUtf8(c.suffix)) << c.snippet.toStdString();
        EXPECT_EQ(chip.bounds().y(), -3);
        EXPECT_LE(chip.bounds().width(), 320);
    }

    // Line breaks show as spaces; a long plain name is cut at 286 points, with an excerpt at 160.
    const ChipAttachment broken(u"📄"_s, u"two\nlines\r.txt"_s, std::nullopt, u"file"_s, QString(), 0);
    EXPECT_EQ(broken.shownName(), u"two lines .txt"_s);
    const QString longName = QString(80, u'w') + u".txt"_s;
    const ChipAttachment plain(u"📄"_s, longName, std::nullopt, u"file"_s, QString(), 0);
    EXPECT_TRUE(plain.shownName().endsWith(u"…"_s));
    EXPECT_LE(ChipAttachment::textWidth(plain.shownName(), ChipAttachment::chipNameFont()), 286);
    const ChipAttachment quoted(u"📄"_s, longName, std::nullopt, u"file"_s, u"excerpt"_s, 2);
    EXPECT_LE(ChipAttachment::textWidth(quoted.shownName(), ChipAttachment::chipNameFont()), 160);
    EXPECT_LE(quoted.bounds().width(), 320);

    // A name too wide for any prefix keeps its first 8 characters.
    EXPECT_EQ(ChipAttachment::fitText(u"abcdefghijkl"_s, 100, 1, ChipAttachment::chipNameFont()), u"abcdefgh…"_s);

    const QImage image = ChipAttachment(u"🔗"_s, u"example.com"_s, std::nullopt, u"url"_s, QString(), 0).image(2);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(image.width() / 2, 1).alpha(), 255); // the white card reaches the top
}

} // namespace
} // namespace ostrel
