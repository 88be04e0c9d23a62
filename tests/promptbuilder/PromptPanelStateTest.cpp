// The prompt builder panel's state without its widgets: start-up, the remembered window, the
// toast, closing into the right history item, file intake and the material actions.

#include "promptbuilder/PromptPanelState.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "promptbuilder/PromptFilePresets.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

class HistoryContext final : public ActiveContext {
public:
    explicit HistoryContext(std::shared_ptr<HistoryStore> store) : ActiveContext(store->ns(), 3, u"history"_s) {
        history_ = std::move(store);
    }
};

QCoro::Task<SessionState> noSession() { co_return SessionState::missing(); }
QCoro::Task<NamespaceCoordinator::ContextPointer> signedOut(quint64 generation) {
    co_return std::make_shared<SignedOutContext>(generation);
}

// Lists what it is given, once `release` is called (or at once without a gate).
class ScriptedAdapter final : public DeliveryAdapter {
public:
    QList<TargetInstance> instances;
    int listings = 0;
    QCoro::Task<DeliveryResult> deliver(DeliveryPayload) override { co_return DeliveryResult::failure(u"no"_s); }
    QCoro::Task<QList<TargetInstance>> availableInstances(PromptTarget) override {
        ++listings;
        auto wait = clock().sleep(std::chrono::milliseconds(500), CancellationToken());
        co_await std::move(wait);
        // A copy: co_return would move the member out.
        QList<TargetInstance> listed = instances;
        co_return listed;
    }
};

TargetInstance window(const QString& name) {
    TargetInstance i;
    i.id = name;
    i.displayName = name;
    return i;
}

PromptMaterial material(const QString& id, const QString& name) {
    PromptMaterial m;
    m.id = id;
    m.name = name;
    return m;
}

PromptTarget target(const char* label) {
    for (const PromptTarget& t : PromptTarget::all())
        if (t.label == QLatin1String(label)) return t;
    return {};
}

class PromptPanelStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        NamespaceCoordinator::Dependencies d;
        d.contextFactory = [](Namespace, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
            return signedOut(generation);
        };
        d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
        d.sessionStateProvider = [] { return noSession(); };
        d.hasEverLoggedInProvider = [] { return false; };
        d.currentUserProvider = [] { return std::optional<AuthUser>(); };
        coordinator = std::make_unique<NamespaceCoordinator>(d);
        test::drainMain();
        store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()));
        coordinator->currentContext.set(std::make_shared<HistoryContext>(store));
    }
    void TearDown() override {
        state.reset();
        test::drainMain();
        coordinator.reset();
    }

    PromptPanelState& open(const QString& text = u"draft"_s, QList<PromptMaterial> materials = {}) {
        PromptPanelState::Dependencies d;
        d.coordinator = coordinator.get();
        d.adapterFor = [this](const PromptTarget&) -> DeliveryAdapter& { return adapter; };
        d.openURL = [this](const QUrl& url) { opened << url; };
        d.materialsCacheFolder = cacheFolder();
        state = std::make_unique<PromptPanelState>(
            text, std::move(materials), item, [this] { ++closed; }, d);
        return *state;
    }
    static QString cacheFolder() { return AppPaths::shared().caches() + u"/materials"_s; }
    static QString writeFile(const QString& relative, qint64 size = 3) {
        const QString path = test::testRoot() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return path;
    }
    QUuid addItem(const QString& text) {
        HistoryItem h = HistoryItem::make(HistoryItem::ItemType::prompt, text, Clock::shared().now());
        h.id = item;
        store->addItem(h);
        return h.id;
    }
    std::optional<QString> storedText(const std::shared_ptr<HistoryStore>& s) const {
        for (const HistoryItem& h : s->items.get())
            if (h.id == item) return h.text;
        return std::nullopt;
    }

    std::unique_ptr<NamespaceCoordinator> coordinator;
    std::shared_ptr<HistoryStore> store;
    ScriptedAdapter adapter;
    std::unique_ptr<PromptPanelState> state;
    QUuid item = QUuid::createUuid();
    QList<QUrl> opened;
    int closed = 0;
};

// ---- start-up --------------------------------------------------------------------------------------

TEST_F(PromptPanelStateTest, StartsOnTheRememberedTargetAndSeedsOnlyOnTheFirstAppearance) {
    PromptPanelState& fresh = open();
    EXPECT_EQ(fresh.selectedTarget().label, u"ChatGPT Desktop"_s); // nothing remembered
    EXPECT_FALSE(fresh.hasGeneratedOnce());

    UserDefaults::standard().setString(u"settings.lastSelectedTarget"_s, u"Codex Terminal"_s);
    UserDefaults::standard().setBool(u"settings.optimize.Codex Terminal"_s, true);
    PromptPanelState& s = open(u"fix the bug"_s, {material(u"m1"_s, u"a.txt"_s)});
    EXPECT_EQ(s.selectedTarget().label, u"Codex Terminal"_s);
    EXPECT_TRUE(s.hasGeneratedOnce());
    EXPECT_TRUE(s.text().isEmpty());
    EXPECT_FALSE(s.isOptimize());

    s.prepareOnAppear();
    EXPECT_EQ(s.text(), u"fix the bug"_s);
    EXPECT_TRUE(s.isOptimize());

    // The user's edits survive a later show (an un-minimise, a window brought back).
    s.setText(u"fix the other bug"_s);
    s.removeMaterial(s.materials().first());
    s.prepareOnAppear();
    EXPECT_EQ(s.text(), u"fix the other bug"_s);
    EXPECT_TRUE(s.materials().isEmpty());

    UserDefaults::standard().setString(u"settings.lastSelectedTarget"_s, u"Gone Target"_s);
    EXPECT_EQ(open().selectedTarget().label, u"ChatGPT Desktop"_s);
}

TEST_F(PromptPanelStateTest, TheRememberedWindowIsRestoredOnlyWhileItsTargetIsStillChosen) {
    adapter.instances = {window(u"zsh — ~/src/ostrel — 120x40"_s), window(u"notes"_s)};
    UserDefaults::standard().setString(u"settings.lastSelectedTarget"_s, u"Claude Code CLI"_s);
    // A stored name longer than 20 characters matches on its first 20.
    UserDefaults::standard().setString(u"settings.targetWindow.Claude Code CLI"_s, u"zsh — ~/src/ostrel — 80x24"_s);
    UserDefaults::standard().setString(u"settings.targetWindow.Codex Terminal"_s, u"notes"_s);
    UserDefaults::standard().setString(u"settings.targetWindow.ChatGPT Desktop"_s, u"notes"_s);

    PromptPanelState& s = open();
    s.prepareOnAppear();
    EXPECT_EQ(s.targetStatus().first, TargetStatusLevel::windowNeeded);
    clock().advance(1s);
    ASSERT_TRUE(s.selectedTargetInstance());
    EXPECT_EQ(s.selectedTargetInstance()->displayName, u"zsh — ~/src/ostrel — 120x40"_s);
    EXPECT_EQ(s.targetStatus(), std::make_pair(TargetStatusLevel::ready, u"Auto send"_s));
    EXPECT_EQ(s.targetWindowChipText(), u"zsh — ~/src/ostrel —…"_s);

    // Switching on before the listing comes back: the late match is dropped.
    s.selectTarget(target("Codex Terminal"));
    s.selectTarget(target("ChatGPT Desktop")); // a clipboard target never lists
    clock().advance(1s);
    EXPECT_FALSE(s.selectedTargetInstance());
    EXPECT_EQ(adapter.listings, 2);
    EXPECT_EQ(UserDefaults::standard().stringForKey(u"settings.lastSelectedTarget"_s), u"ChatGPT Desktop"_s);

    // A window picked by hand while the listing runs stays picked.
    s.selectTarget(target("Codex Terminal"));
    s.chooseTargetInstance(window(u"zsh — ~/src/ostrel — 120x40"_s));
    clock().advance(1s);
    EXPECT_EQ(s.selectedTargetInstance()->displayName, u"zsh — ~/src/ostrel — 120x40"_s);
    EXPECT_EQ(UserDefaults::standard().stringForKey(u"settings.targetWindow.Codex Terminal"_s),
              u"zsh — ~/src/ostrel — 120x40"_s);
}

TEST_F(PromptPanelStateTest, AnAutoDismissedToastClearsAfterItsOwnTimeUnlessReplaced) {
    PromptPanelState& s = open();
    s.showToast(u"first"_s, true);
    clock().advance(1s);
    s.showToast(u"second"_s, true);
    clock().advance(1300ms); // the first one's time is up
    EXPECT_EQ(s.toast(), u"second"_s);
    clock().advance(900ms);
    EXPECT_TRUE(s.toast().isEmpty());

    // The same text twice: the first timer clears it.
    s.showToast(u"same"_s, true);
    clock().advance(1s);
    s.showToast(u"same"_s, true);
    clock().advance(1300ms);
    EXPECT_TRUE(s.toast().isEmpty());

    s.showToast(u"sticky"_s, false);
    clock().advance(10s);
    EXPECT_EQ(s.toast(), u"sticky"_s);
}

// ---- closing ---------------------------------------------------------------------------------------

TEST_F(PromptPanelStateTest, ClosingWritesIntoTheItemOfTheAccountItWasOpenedIn) {
    addItem(u"draft"_s);
    PromptPanelState& s = open(u"draft"_s, {material(u"m1"_s, u"a.txt"_s)});
    s.prepareOnAppear();
    s.setText(u"edited"_s);
    s.closePanel();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(storedText(store), u"edited"_s);
    store->flushIndex(); // the materials go on the history's queue
    EXPECT_TRUE(QFileInfo::exists(store->itemFolder(item) + u"/materials.json"_s));

    // After a switch to another account nothing lands in that account's folder.
    PromptPanelState& second = open(u"draft"_s, {material(u"m2"_s, u"b.txt"_s)});
    second.prepareOnAppear();
    second.setText(u"written in the wrong place?"_s);
    auto other = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()));
    HistoryItem same = HistoryItem::make(HistoryItem::ItemType::prompt, u"other's"_s, Clock::shared().now());
    same.id = item;
    other->addItem(same);
    coordinator->currentContext.set(std::make_shared<HistoryContext>(other));
    second.closePanel();
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(storedText(other), u"other's"_s);
    other->flushIndex();
    EXPECT_FALSE(QFileInfo::exists(other->itemFolder(item) + u"/materials.json"_s));
    EXPECT_EQ(storedText(store), u"edited"_s);

    // Back in the first account: written again; without any account: skipped, still closed.
    coordinator->currentContext.set(std::make_shared<HistoryContext>(store));
    PromptPanelState& third = open(u"draft"_s);
    third.prepareOnAppear();
    third.setText(u"third"_s);
    coordinator->currentContext.set(std::make_shared<SignedOutContext>(9));
    third.closePanel();
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(storedText(store), u"edited"_s);
}

TEST_F(PromptPanelStateTest, ClosingAfterRemovingEveryMaterialKeepsTheStoredListButWritesTheText) {
    addItem(u"draft"_s);
    PromptPanelState& first = open(u"draft"_s, {material(u"m1"_s, u"a.txt"_s)});
    first.prepareOnAppear();
    first.closePanel();
    store->flushIndex(); // the materials go on the history's queue
    const QString stored = store->itemFolder(item) + u"/materials.json"_s;
    QFile before(stored);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray written = before.readAll();

    PromptPanelState& s = open(u"draft"_s, {material(u"m1"_s, u"a.txt"_s)});
    s.prepareOnAppear();
    s.removeMaterial(s.materials().first());
    s.setText(u"no materials now"_s);
    s.closePanel();
    store->flushIndex();
    QFile after(stored);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), written);
    EXPECT_EQ(storedText(store), u"no materials now"_s);

    // The result step's close writes the materials only.
    PromptPanelState& result = open(u"draft"_s, {material(u"m1"_s, u"a.txt"_s)});
    result.prepareOnAppear();
    result.setText(u"not this"_s);
    result.closePanel(false);
    EXPECT_EQ(storedText(store), u"no materials now"_s);
}

// ---- file intake -----------------------------------------------------------------------------------

TEST_F(PromptPanelStateTest, AddedFilesAreCopiedSkippedByNameAndReferencedAtTheEnd) {
    const QString a = writeFile(u"in/a.txt"_s, 2048);
    const QString b = writeFile(u"in/b.png"_s);
    const QString otherA = writeFile(u"elsewhere/a.txt"_s);
    const QString report = writeFile(u"in/Report.PDF"_s);
    const QString bare = writeFile(u"in/Makefile"_s, 0);
    writeFile(u"in/folder/inner/deep.md"_s);

    PromptPanelState& s = open(u"hello "_s);
    s.prepareOnAppear();
    s.addFiles({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(otherA)});
    EXPECT_EQ(s.text(), u"hello [a.txt] [b.png] "_s);
    ASSERT_EQ(s.materials().size(), 2);
    const PromptMaterial& first = s.materials().at(0);
    EXPECT_EQ(first.name, u"a.txt"_s);
    EXPECT_EQ(first.emoji, u"📃"_s);
    EXPECT_EQ(first.fileMeta, u"2 KB · TXT"_s);
    EXPECT_EQ(first.sourceType, u"file"_s);
    ASSERT_TRUE(first.fileURL);
    const QFileInfo copy(first.fileURL->toLocalFile());
    EXPECT_EQ(copy.absolutePath(), QFileInfo(cacheFolder()).absoluteFilePath());
    EXPECT_TRUE(copy.fileName().endsWith(u"_a.txt"_s));
    EXPECT_EQ(copy.fileName().indexOf(u'_'), 8);
    EXPECT_EQ(copy.size(), 2048);

    s.addFiles({QUrl::fromLocalFile(report), QUrl::fromLocalFile(bare),
                QUrl::fromLocalFile(test::testRoot() + u"/in/folder"_s)});
    ASSERT_EQ(s.materials().size(), 5);
    EXPECT_EQ(s.materials().at(2).name, u"Report.PDF"_s);
    EXPECT_EQ(s.materials().at(2).strategy, T4Strategy::fullDocument);
    EXPECT_EQ(s.materials().at(3).emoji, u"📁"_s);
    EXPECT_EQ(s.materials().at(3).fileMeta, u"0 B · "_s);
    const PromptMaterial& folder = s.materials().at(4);
    EXPECT_EQ(folder.emoji, u"📁"_s);
    EXPECT_TRUE(QFileInfo::exists(folder.fileURL->toLocalFile() + u"/inner/deep.md"_s));

    // A file that cannot be copied is used where it lies.
    const QUrl missing = QUrl::fromLocalFile(test::testRoot() + u"/in/missing.txt"_s);
    EXPECT_EQ(copyFileToMaterialsCache(missing, cacheFolder()), missing);
}

TEST_F(PromptPanelStateTest, FileSizeTexts) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 B"},           {1023, "1023 B"},    {1024, "1 KB"},
                 {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {5347737, "5.1 MB"}};
    for (const auto& c : cases) {
        const QString path = writeFile(u"sizes/f"_s + QString::number(c.bytes), c.bytes);
        EXPECT_EQ(fileSizeText(QUrl::fromLocalFile(path)), QString::fromUtf8(c.text)) << c.bytes;
    }
    EXPECT_EQ(fileSizeText(QUrl::fromLocalFile(test::testRoot() + u"/none"_s)), QString());
}

TEST_F(PromptPanelStateTest, PastedAddressesAreNamedByHostOnce) {
    PromptPanelState& s = open(u"see"_s);
    s.prepareOnAppear();
    s.addURL(QUrl(u"https://example.com/a"_s));
    s.addURL(QUrl(u"https://example.com/b"_s));
    s.addURL(QUrl(u"mailto:someone"_s));
    EXPECT_EQ(s.text(), u"see [example.com] [mailto:someone] "_s);
    ASSERT_EQ(s.materials().size(), 2);
    EXPECT_EQ(s.materials().first().openURL, u"https://example.com/a"_s);
    EXPECT_EQ(s.materials().first().sourceType, u"url"_s);
}

// ---- material actions ------------------------------------------------------------------------------

TEST_F(PromptPanelStateTest, RemovingAMaterialStripsItsReferencesAndChipsEvenWithQuotes) {
    PromptMaterial notes = material(u"m1"_s, u"a (1).txt"_s);
    notes.selectedTextFull = QList<QString>{u"say \"hi\" now"_s, u"plain"_s};
    PromptMaterial kept = material(u"m2"_s, u"b.txt"_s);
    PromptPanelState& s = open(QString(), {notes, kept});
    s.prepareOnAppear();
    s.setText(u"\tlook at [a (1).txt] and  [a (1).txt] now"_s);
    s.insertSelectedTextChip(notes, 0);
    s.insertSelectedTextChip(notes, 1);
    s.insertReference(kept);
    EXPECT_EQ(
        s.text(),
        u"\tlook at [a (1).txt] and  [a (1).txt] now [a (1).txt: \"say \"hi\" now\"] [a (1).txt: \"plain\"] [b.txt] "_s);
    s.removeMaterial(notes);
    EXPECT_EQ(s.text(), u"look at and now [b.txt]"_s);
    ASSERT_EQ(s.materials().size(), 1);

    // No reference at all: spaces still collapse and the ends are trimmed, line breaks stay.
    s.setText(u"\nline  one\t "_s);
    s.removeMaterial(material(u"none"_s, u"x"_s));
    EXPECT_EQ(s.text(), u"\nline one"_s);
}

TEST_F(PromptPanelStateTest, SelectedTextChipsRowsAndExclusion) {
    const struct {
        const char* selection;
        const char* chip;
        const char* quote;
        int lines;
    } cases[] = {
        {"hello world", "[notes.txt: \"hello world\"]", "\"hello world\"", 1},
        {"exactly15chars!", "[notes.txt: \"exactly15chars!\"]", "\"exactly15chars!\"", 1},
        {"sixteen chars!!!", "[notes.txt: \"sixteen chars!!...\"]", "\"sixteen chars!!!\"", 1},
        {"a\nb", "[notes.txt: \"a b\"]", "\"a b\"", 2},
        {"a\r\nb\rc\n", "[notes.txt: \"a\r b\rc \"]", "\"a\r b\rc \"", 4},
        {"twenty-one characters", "[notes.txt: \"twenty-one char...\"]", "\"twenty-one character...\"", 1},
    };
    for (const auto& c : cases) {
        const QString selection = QString::fromUtf8(c.selection);
        EXPECT_EQ(PromptPanelState::selectedTextChip(u"notes.txt"_s, selection), QString::fromUtf8(c.chip))
            << c.selection;
        EXPECT_EQ(PromptPanelState::selectionRowQuote(selection), QString::fromUtf8(c.quote)) << c.selection;
        EXPECT_EQ(PromptPanelState::selectionLineCount(selection), c.lines) << c.selection;
    }

    PromptMaterial notes = material(u"m1"_s, u"notes.txt"_s);
    notes.ctx = u"context"_s;
    notes.selectedTextFull = QList<QString>{u"one"_s, u"two"_s};
    PromptPanelState& s = open(u"x\n"_s, {notes});
    s.prepareOnAppear();
    s.insertSelectedTextChip(notes, 1);
    EXPECT_EQ(s.text(), u"x\n [notes.txt: \"two\"] "_s);
    s.insertSelectedTextChip(notes, 5); // no such selection
    s.showSelectedTextPreview(u"one"_s, notes);
    EXPECT_EQ(s.previewTextContent(), u"— notes.txt —\n\none"_s);

    s.excludeSelectedText(0, 0);
    EXPECT_EQ(s.materials().first().selectedTextFull, QList<QString>{u"two"_s});
    EXPECT_EQ(s.materials().first().ctx, u"context"_s);
    s.excludeSelectedText(0, 0);
    EXPECT_FALSE(s.materials().first().selectedTextFull);
    EXPECT_FALSE(s.materials().first().ctx);
    EXPECT_EQ(s.text(), u"x\n [notes.txt: \"two\"] "_s); // inserted chips stay
    s.excludeSelectedText(3, 0);
    s.setStrategy(T4Strategy::summaryOnly, 0);
    s.setStrategy(T4Strategy::diffOnly, 4);
    EXPECT_EQ(s.materials().first().strategy, T4Strategy::summaryOnly);
}

TEST_F(PromptPanelStateTest, OpeningAMaterialOpensOnlyWebLinksAndExistingFiles) {
    const QString file = writeFile(u"open/a.txt"_s);
    PromptMaterial web = material(u"w"_s, u"example.com"_s);
    web.openURL = u"https://example.com/x"_s;
    web.fileURL = QUrl::fromLocalFile(file);
    PromptMaterial script = material(u"s"_s, u"script"_s);
    script.openURL = u"file:///usr/bin/xterm"_s;
    script.fileURL = QUrl::fromLocalFile(file);
    PromptMaterial gone = material(u"g"_s, u"gone.txt"_s);
    gone.fileURL = QUrl::fromLocalFile(test::testRoot() + u"/open/gone.txt"_s);
    PromptMaterial nothing = material(u"n"_s, u"nothing"_s);
    nothing.openURL = u"javascript:alert(1)"_s;

    PromptPanelState& s = open();
    s.openMaterial(web);
    s.openMaterial(script); // not a web link: its file opens instead
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(u"https://example.com/x"_s), QUrl::fromLocalFile(file)}));
    s.openMaterial(gone);
    EXPECT_EQ(s.toast(), u"⚠ File not found: gone.txt"_s);
    s.openMaterial(nothing);
    EXPECT_EQ(s.toast(), u"Cannot open this material"_s);
    EXPECT_EQ(opened.size(), 2);
}

// ---- target picker and action bar --------------------------------------------------------------------

TEST_F(PromptPanelStateTest, TheActionBarFollowsTheTargetAndItsOptimiseSwitch) {
    UserDefaults::standard().setBool(u"settings.optimize.Codex Terminal"_s, true);
    PromptPanelState& s = open();
    s.prepareOnAppear();
    EXPECT_EQ(s.targetStatus(), std::make_pair(TargetStatusLevel::manual, u"Copy & paste"_s));
    EXPECT_EQ(s.targetMenuLabelText(), u"ChatGPT Desktop"_s);
    EXPECT_EQ(s.actionButtonTitle(), u"Copy"_s);
    EXPECT_EQ(s.actionButtonIcon(), u"doc.on.doc"_s);
    EXPECT_FALSE(PromptPanelState::hasTargetWindow(s.selectedTarget()));

    EXPECT_EQ(s.targetMenuTitle(target("Codex Terminal")), u"Codex Terminal ⚡"_s);
    s.selectTarget(target("Claude Code CLI"));
    EXPECT_EQ(s.targetStatus(), std::make_pair(TargetStatusLevel::windowNeeded, u"Select window"_s));
    EXPECT_EQ(s.actionButtonTitle(), u"Send"_s);
    EXPECT_EQ(s.actionButtonIcon(), u"paperplane.fill"_s);
    EXPECT_EQ(s.targetWindowChipTooltip(), u"Select target window"_s);
    s.chooseTargetInstance(window(u"exactly twenty chars"_s));
    EXPECT_EQ(s.targetWindowChipText(), u"exactly twenty chars"_s);
    EXPECT_EQ(s.targetWindowChipTooltip(), u"Change target window"_s);
    s.selectTarget(target("Claude Code CLI")); // the same target again clears the window
    EXPECT_FALSE(s.selectedTargetInstance());

    s.selectTarget(target("Codex Terminal"));
    EXPECT_EQ(s.targetMenuLabelText(), u"Codex Terminal ⚡"_s);
    EXPECT_EQ(s.actionButtonTitle(), u"Build Prompt"_s);
    EXPECT_EQ(s.actionButtonIcon(), u"arrow.right"_s);
    s.setBuildLoading(true);
    EXPECT_EQ(s.actionButtonTitle(), u"Building…"_s);
    EXPECT_EQ(s.actionButtonIcon(), u"arrow.right"_s);
    EXPECT_FALSE(s.actionEnabled());

    // The regenerate button waits for a first build and for running work.
    EXPECT_FALSE(s.regenerateEnabled());
    int sent = 0;
    s.onSendPrompt = [&] { ++sent; };
    s.sendPrompt();
    EXPECT_EQ(sent, 0);
    s.setBuildLoading(false);
    s.sendPrompt();
    EXPECT_EQ(sent, 1);
    // The window listings the target changes started end before the test does.
    clock().advance(1s);
    test::drainMain();
}

} // namespace
