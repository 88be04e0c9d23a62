// The dictionary page and its word cells: adding, correcting, searching, switching and deleting
// words through the provider, and what a refused save shows.

#include "UiTestSupport.h"

#include "history/DictionaryProvider.h"
#include "support/runtime/TestSupport.h"
#include "ui/pages/DictionaryView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

// Keeps one entry per term, ignoring ASCII case, as the real store does; can be told to fail.
struct FakeStore final : DictionaryProvider::Store {
    QList<DictionaryEntry>* rows;
    bool* failing;
    FakeStore(QList<DictionaryEntry>* r, bool* f) : rows(r), failing(f) {}
    QList<DictionaryEntry> fetchAll() override { return *rows; }
    void upsert(const DictionaryEntry& entry) override {
        if (*failing) throw std::runtime_error("disk full");
        rows->removeIf([&](const DictionaryEntry& e) {
            return e.id == entry.id || e.term.compare(entry.term, Qt::CaseInsensitive) == 0;
        });
        rows->append(entry);
    }
    void deleteEntry(const QString& id) override {
        if (*failing) throw std::runtime_error("disk full");
        rows->removeIf([&](const DictionaryEntry& e) { return e.id == id; });
    }
};

DictionaryEntry entry(const QString& id, const QString& term, int minutesAgo, QList<QString> variants = {}) {
    const QDateTime at = Clock::shared().now().addSecs(-60 * minutesAgo);
    return DictionaryEntry{id, term, std::move(variants), true, at, at};
}

class DictionaryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        provider = std::make_unique<DictionaryProvider>(
            false, [this](const Namespace&) { return std::make_unique<FakeStore>(&rows, &failing); });
        test::await(provider->activate(Namespace::user(QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEF002"_s))));
    }

    QStringList shownTerms(const DictionaryView& page) {
        QStringList out;
        for (const DictionaryEntry& e : page.filteredEntries()) out << e.term;
        return out;
    }

    QList<DictionaryEntry> rows;
    bool failing = false;
    std::unique_ptr<DictionaryProvider> provider;
};

TEST_F(DictionaryViewTest, AddingTrimsTheWordAndReplacesAnotherCaseOfIt) {
    rows = {entry(u"A"_s, u"OSTREL"_s, 10, {u"ostral"_s})};
    test::await(provider->reloadCache());
    rows.first().enabled = false;
    DictionaryView page(provider.get());
    page.termField()->setText(u"   "_s);
    EXPECT_FALSE(page.submitButton()->isEnabled());
    test::await(page.submitDraft());
    EXPECT_EQ(rows.size(), 1);

    // Line breaks enable the button (only spaces and tabs are trimmed for it) but save nothing.
    page.termField()->setText(u"\n"_s);
    EXPECT_TRUE(dictionaryCanAdd(u"\n"_s, true));
    test::await(page.submitDraft());
    EXPECT_EQ(rows.size(), 1);

    page.termField()->setText(u"  ostrel  "_s);
    EXPECT_TRUE(page.submitButton()->isEnabled());
    test::await(page.submitDraft());
    ASSERT_EQ(page.entries().size(), 1);
    EXPECT_EQ(page.entries().first().term, u"ostrel"_s);
    EXPECT_TRUE(page.entries().first().enabled);
    EXPECT_TRUE(page.entries().first().variants.isEmpty());
    EXPECT_EQ(page.countBadge()->text(), u"1"_s);
    EXPECT_TRUE(page.termField()->text().isEmpty());
}

TEST_F(DictionaryViewTest, CorrectingKeepsTheEntryAndMovesItToTheTop) {
    rows = {entry(u"A"_s, u"alpha"_s, 10, {u"alfa"_s}), entry(u"B"_s, u"beta"_s, 5)};
    test::await(provider->reloadCache());
    DictionaryView page(provider.get());
    EXPECT_EQ(shownTerms(page), (QStringList{u"beta"_s, u"alpha"_s}));
    page.beginEditing(page.entries().first());
    EXPECT_EQ(page.submitButton()->text(), u"Save"_s);
    EXPECT_FALSE(page.cancelButton()->isHidden());
    test::advanceSeconds(1);
    test::await(page.submitDraft()); // unchanged text still saves
    EXPECT_EQ(shownTerms(page), (QStringList{u"alpha"_s, u"beta"_s}));
    const auto alpha = page.filteredEntries().first();
    EXPECT_EQ(alpha.id, u"A"_s);
    EXPECT_EQ(alpha.variants, QList<QString>{u"alfa"_s});
    EXPECT_FALSE(page.editingID().has_value());
    EXPECT_EQ(page.submitButton()->text(), u"Add"_s);

    // The entry being corrected vanished: Save adds a new word.
    page.beginEditing(alpha);
    rows.removeIf([](const DictionaryEntry& e) { return e.id == u"A"_s; });
    test::await(provider->reloadCache());
    page.reload();
    page.termField()->setText(u"gamma"_s);
    test::await(page.submitDraft());
    EXPECT_EQ(rows.size(), 2);
    EXPECT_NE(rows.last().id, u"A"_s);
}

TEST_F(DictionaryViewTest, SearchTrimsAndMatchesTermsAndVariantsInAnyCase) {
    rows = {entry(u"A"_s, u"rapid"_s, 3), entry(u"B"_s, u"Trapeze"_s, 2), entry(u"C"_s, u"other"_s, 1, {u"RAPport"_s}),
            entry(u"D"_s, u"none"_s, 4)};
    test::await(provider->reloadCache());
    DictionaryView page(provider.get());
    page.searchField()->setText(u"  Rap\t"_s);
    EXPECT_EQ(shownTerms(page), (QStringList{u"other"_s, u"Trapeze"_s, u"rapid"_s}));
    EXPECT_EQ(page.countBadge()->text(), u"4"_s);
    page.searchField()->setText(u"zzz"_s);
    EXPECT_EQ(page.emptyText()->text(), u"No matching words."_s);

    rows.clear();
    test::await(provider->reloadCache());
    page.reload();
    EXPECT_EQ(page.emptyText()->text(), Loc::shared().t(u"dictionary.empty"_s));
}

TEST_F(DictionaryViewTest, ToggleAndDeleteGoThroughTheCellsAndAFailedSaveShowsTheAlert) {
    rows = {entry(u"A"_s, u"alpha"_s, 10), entry(u"B"_s, u"%@ odd"_s, 5)};
    test::await(provider->reloadCache());
    DictionaryView page(provider.get());
    page.resize(800, 600);
    ASSERT_EQ(page.cells().size(), 2);
    DictionaryTermCell* alpha = page.cells()[1];
    EXPECT_EQ(alpha->toggleButton()->toolTip(), u"Disable"_s);
    alpha->toggleButton()->click(); // hidden until hovered: no effect
    EXPECT_TRUE(rows[0].enabled);
    std::unique_ptr<QMenu> menu(alpha->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), u"Disable"_s);
    menu->actions()[0]->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !page.filteredEntries().first().enabled; }));
    EXPECT_FALSE(provider->entries().last().term == u"alpha"_s && provider->entries().last().enabled);
    EXPECT_EQ(page.filteredEntries().first().term, u"alpha"_s);
    EXPECT_FALSE(page.filteredEntries().first().enabled);
    EXPECT_EQ(page.cells().first()->toggleButton()->toolTip(), u"Enable"_s);

    // The delete message keeps a term holding "%@" as typed.
    const DictionaryEntry odd = page.filteredEntries()[1];
    page.beginEditing(odd);
    page.requestDelete(odd);
    ASSERT_NE(page.deleteConfirmation(), nullptr);
    EXPECT_EQ(page.deleteConfirmation()->text(), u"“%@ odd” will be removed from your dictionary."_s);

    failing = true;
    test::await(page.confirmDelete());
    EXPECT_TRUE(page.saveError());
    EXPECT_EQ(page.entries().size(), 2) << "a failed delete keeps the word";
    EXPECT_FALSE(page.editingID().has_value()) << "deleting the word being corrected ends the correction";
    EXPECT_TRUE(page.termField()->text().isEmpty());

    page.saveFailureAlert()->buttons().first()->click();
    QTest::qWait(0);
    EXPECT_FALSE(page.saveError());
    page.termField()->setText(u"delta"_s);
    test::await(page.submitDraft());
    EXPECT_TRUE(page.saveError());
    EXPECT_EQ(page.termField()->text(), u"delta"_s) << "a failed save keeps the draft";

    failing = false;
    page.requestDelete(page.filteredEntries()[1]);
    test::await(page.confirmDelete());
    EXPECT_EQ(page.entries().size(), 1);
}

TEST_F(DictionaryViewTest, WithoutAStoreTheNoticeShowsAndReturnReportsTheRefusal) {
    DictionaryProvider none(false, [](const Namespace&) { return std::unique_ptr<DictionaryProvider::Store>{}; });
    DictionaryView page(&none);
    EXPECT_FALSE(page.unavailableNotice()->isHidden());
    page.termField()->setText(u"word"_s);
    EXPECT_FALSE(page.submitButton()->isEnabled());
    test::await(page.submitDraft());
    EXPECT_TRUE(page.saveError());
}

TEST_F(DictionaryViewTest, ADisabledCellIsDimmedAndALongWordIsCutOff) {
    DictionaryEntry longWord = entry(u"A"_s, QString(200, u'w'), 1);
    longWord.enabled = false;
    DictionaryTermCell cell(longWord, {}, {}, {});
    cell.resize(200, 38);
    cell.show();
    EXPECT_TRUE(cell.termLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(cell.height(), 38);
    EXPECT_NE(cell.graphicsEffect(), nullptr);
    EXPECT_EQ(cell.toggleButton()->toolTip(), u"Enable"_s);
    EXPECT_FALSE(cell.toggleButton()->parentWidget()->isEnabled());
}

} // namespace
} // namespace ostrel
