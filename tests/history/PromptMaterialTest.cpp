// Material cards: made from captured candidates, stored and read back, and their colours.

#include "history/PromptMaterial.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using enum T4Strategy;

QJsonObject parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

TEST(ColorTest, ReadsSixHexDigitsWithOrWithoutAMarkAndGivesBlackOtherwise) {
    const QColor green(0x10, 0xa3, 0x7f);
    for (const char16_t* text : {u"#10a37f", u"10a37f", u"+10a37f", u"#10A37F", u"ff10a37f", u"#0000000010a37f"})
        EXPECT_EQ(Color(text).rgb, green) << QString::fromUtf16(text).toStdString();
    for (const char16_t* text : {u"", u"#", u"#10a37g", u" 10a37f", u"#-10a37f", u"#1ffffffffffffffff", u"++1"})
        EXPECT_EQ(Color(text).rgb, QColor(0, 0, 0)) << QString::fromUtf16(text).toStdString();
    EXPECT_EQ(Color(u"#ffffffffffffffff").rgb, QColor(255, 255, 255)); // sixteen digits still fit
    EXPECT_EQ(Color(u"-0").rgb, QColor(0, 0, 0));
}

TEST(CardGradientTest, FollowsTheLowerCasedExtension) {
    const struct {
        const char16_t* extension;
        const char16_t* first;
        const char16_t* second;
    } cases[] = {
        {u"pdf", u"#fef2f2", u"#fee2e2"}, {u"py", u"#f0fdf4", u"#dcfce7"},    {u"tsx", u"#fff7ed", u"#ffedd5"},
        {u"js", u"#fffbeb", u"#fef3c7"},  {u"swift", u"#faf5ff", u"#f3e8ff"}, {u"docx", u"#eff6ff", u"#dbeafe"},
        {u"xls", u"#f0fdf4", u"#d1fae5"}, {u"txt", u"#f8fafc", u"#f1f5f9"},   {u"url", u"#f8fafc", u"#e2e8f0"},
        {u"", u"#f8fafc", u"#e2e8f0"},    {u"PDF", u"#f8fafc", u"#e2e8f0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PromptMaterial::cardGradientForExtension(c.extension),
                  (CardGradient{Color(c.first), Color(c.second)}))
            << QString::fromUtf16(c.extension).toStdString();

    // A stored card gets its colours from its name, whatever the letter case.
    CodablePromptMaterial stored;
    stored.name = QStringLiteral("Scan.PDF");
    EXPECT_EQ(PromptMaterial(stored).cardGradient, PromptMaterial::cardGradientForExtension(u"pdf"));
    stored.name = QStringLiteral("Makefile");
    EXPECT_EQ(PromptMaterial(stored).cardGradient, PromptMaterial::cardGradientForExtension(u""));
}

// ---- cards from candidates ----

class Terminals : public TerminalApplicationLookup {
public:
    bool showsWorkingDirectory(const QString& bundleID) const override {
        return bundleID == QStringLiteral("org.gnome.terminal");
    }
};

T4LocalArtifact piece(T4ArtifactType type, QString label = {}, std::optional<QString> text = std::nullopt) {
    T4LocalArtifact a;
    a.id = QStringLiteral("res_001_art_001");
    a.type = type;
    a.label = std::move(label);
    a.textContent = std::move(text);
    return a;
}

T4LocalResourceCandidate candidate(T4SourceType type, QString name, QList<T4LocalArtifact> artifacts = {},
                                   std::optional<QString> localPath = std::nullopt) {
    T4LocalResourceCandidate c;
    c.id = QStringLiteral("res_001");
    c.sourceName = std::move(name);
    c.sourceType = type;
    c.artifacts = std::move(artifacts);
    c.localPath = std::move(localPath);
    return c;
}

TEST(PromptMaterialTest, ACandidateBecomesTheCardOfItsKind) {
    const QString folder = test::testRoot() + QStringLiteral("/project");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString hundred = QString(100, QLatin1Char('x'));
    const T4LocalArtifact snippet = piece(T4ArtifactType::textSnippet, QStringLiteral("Selection"), hundred);
    const T4LocalArtifact shot = piece(T4ArtifactType::screenshot, QStringLiteral("Shot"));
    Terminals terminals;

    const struct {
        const char* name;
        T4LocalResourceCandidate candidate;
        QString emoji;
        T4Strategy strategy;
        QList<T4Strategy> strategies;
        std::optional<QString> ctx;
        QString fileMeta;
        QString contextLabel;
    } cases[] = {
        {"a folder",
         candidate(T4SourceType::file, "project", {}, folder),
         "\U0001F4C1",
         fullFile,
         {fullFile, summaryOnly},
         {},
         "Folder",
         "Folder"},
        {"a missing file keeps its extension",
         candidate(T4SourceType::file, "n", {}, "/nowhere/Notes.tar.gz"),
         "\U0001F4C4",
         fullFile,
         {fullFile, selectedSection, summaryOnly},
         {},
         "GZ",
         "File"},
        {"a path without an extension",
         candidate(T4SourceType::file, "n.py", {}, "/nowhere/Makefile"),
         "\U0001F4C4",
         fullFile,
         {fullFile, selectedSection, summaryOnly},
         {},
         "File",
         "File"},
        {"a name with two dots",
         candidate(T4SourceType::file, "a.b.md"),
         "\U0001F4C4",
         fullFile,
         {fullFile, selectedSection, summaryOnly},
         {},
         "MD",
         "File"},
        {"a name without a dot",
         candidate(T4SourceType::file, "readme"),
         "\U0001F4C4",
         fullFile,
         {fullFile, selectedSection, summaryOnly},
         {},
         "README",
         "File"},
        {"a name of dots",
         candidate(T4SourceType::file, "..."),
         "\U0001F4C4",
         fullFile,
         {fullFile, selectedSection, summaryOnly},
         {},
         "File",
         "File"},
        {"a file with selected text",
         candidate(T4SourceType::file, "a.py", {snippet}),
         "\U0001F4C4",
         selectedText,
         {selectedText, fullFile, selectedSection, summaryOnly},
         "Selected: " + hundred.left(60),
         "PY",
         "File"},
        {"a page",
         candidate(T4SourceType::url, "example.org"),
         "\U0001F310",
         fullPage,
         {fullPage, visibleArea, selectedText},
         {},
         "Web Page",
         "Web Page"},
        {"a window",
         candidate(T4SourceType::window, "Editor"),
         "\U0001FA9F",
         windowCapture,
         {windowCapture, selectedText, visibleArea},
         {},
         "Window",
         "Application Window"},
        {"a window with a screenshot and text",
         candidate(T4SourceType::window, "Editor", {shot, snippet}),
         "\U0001FA9F",
         selectedText,
         {windowCapture, selectedText, visibleArea},
         "Selected: " + hundred.left(60),
         "Screenshot",
         "Application Window"},
        {"a window with text only",
         candidate(T4SourceType::window, "Editor", {snippet}),
         "\U0001FA9F",
         selectedText,
         {windowCapture, selectedText, visibleArea},
         "Selected: " + hundred.left(60),
         "Text Content",
         "Application Window"},
        {"a selection",
         candidate(T4SourceType::selection, "Selection", {snippet}),
         "\u2702\uFE0F",
         selectedText,
         {selectedText},
         "Selected: " + hundred.left(80),
         "Text Selection",
         "Selected Text"},
        {"a short selection",
         candidate(T4SourceType::selection, "Selection", {piece(T4ArtifactType::textSnippet, "", "ten chars.")}),
         "\u2702\uFE0F",
         selectedText,
         {selectedText},
         "Selected: ten chars.",
         "Text Selection",
         "Selected Text"},
        {"a selection without text",
         candidate(T4SourceType::selection, "Selection"),
         "\u2702\uFE0F",
         selectedText,
         {selectedText},
         {},
         "Text Selection",
         "Selected Text"},
        {"a region",
         candidate(T4SourceType::screenRegion, "Screenshot", {shot}),
         "\U0001F4D0",
         regionCapture,
         {regionCapture},
         {},
         "Screen Capture",
         "Screen Capture"},
        {"a mixed resource",
         candidate(T4SourceType::mixed, "m", {shot, snippet}),
         "\U0001F4CE",
         mixed,
         {mixed},
         {},
         "Screenshot + Text",
         "Mixed Content"},
        {"a mixed resource with text",
         candidate(T4SourceType::mixed, "m", {snippet}),
         "\U0001F4CE",
         mixed,
         {mixed},
         {},
         "Text",
         "Mixed Content"},
        {"a mixed resource with neither",
         candidate(T4SourceType::mixed, "m"),
         "\U0001F4CE",
         mixed,
         {mixed},
         {},
         "Mixed",
         "Mixed Content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PromptMaterial m(c.candidate, &terminals);
        EXPECT_EQ(m.id, QStringLiteral("res_001"));
        EXPECT_EQ(m.name, c.candidate.sourceName);
        EXPECT_EQ(m.sourceType, toString(c.candidate.sourceType));
        EXPECT_EQ(m.emoji, c.emoji);
        EXPECT_EQ(m.strategy, c.strategy);
        EXPECT_EQ(m.strategies, c.strategies);
        EXPECT_EQ(m.ctx, c.ctx);
        EXPECT_EQ(m.fileMeta, c.fileMeta);
        EXPECT_EQ(m.contextLabel, c.contextLabel);
        EXPECT_EQ(m.cardGradient, (CardGradient{Color(u"#f7f7f7"), Color(u"#ededed")}));
    }
}

TEST(PromptMaterialTest, ACandidateCarriesItsAddressFileTextsAndPresetStrategy) {
    Terminals terminals;
    T4LocalResourceCandidate window = candidate(T4SourceType::window, "Terminal");
    window.bundleID = QStringLiteral("org.gnome.terminal");
    EXPECT_EQ(PromptMaterial(window, &terminals).contextLabel, QStringLiteral("Terminal Output"));
    EXPECT_EQ(PromptMaterial(window, nullptr).contextLabel, QStringLiteral("Application Window"));

    // The first url piece gives the address when the candidate has none; its own address wins.
    T4LocalResourceCandidate page =
        candidate(T4SourceType::url, "example.org",
                  {piece(T4ArtifactType::file, "a"), piece(T4ArtifactType::url, "https://example.org/a"),
                   piece(T4ArtifactType::url, "https://example.org/b")});
    EXPECT_EQ(PromptMaterial(page, nullptr).openURL, QStringLiteral("https://example.org/a"));
    page.openURL = QStringLiteral("https://example.org/own");
    EXPECT_EQ(PromptMaterial(page, nullptr).openURL, QStringLiteral("https://example.org/own"));
    EXPECT_FALSE(PromptMaterial(candidate(T4SourceType::url, "x"), nullptr).openURL);

    // Every snippet's text, in order; none at all without text. A first snippet without text
    // gives no context line even when a later one has text.
    T4LocalResourceCandidate texts =
        candidate(T4SourceType::selection, "Selection",
                  {piece(T4ArtifactType::textSnippet), piece(T4ArtifactType::url, "u"),
                   piece(T4ArtifactType::textSnippet, "", "one"), piece(T4ArtifactType::textSnippet, "", "two")});
    const PromptMaterial fromTexts(texts, nullptr);
    EXPECT_EQ(fromTexts.selectedTextFull, (QList<QString>{"one", "two"}));
    EXPECT_FALSE(fromTexts.ctx);
    EXPECT_FALSE(PromptMaterial(candidate(T4SourceType::file, "a.txt"), nullptr).selectedTextFull);

    // A preset strategy stays even when the card does not offer it.
    T4LocalResourceCandidate preset = candidate(T4SourceType::screenRegion, "Shot", {}, "/tmp/shot.png");
    preset.strategy = ocrText;
    const PromptMaterial presetCard(preset, nullptr);
    EXPECT_EQ(presetCard.strategy, ocrText);
    EXPECT_EQ(presetCard.fileURL, QUrl::fromLocalFile(QStringLiteral("/tmp/shot.png")));
    EXPECT_EQ(presetCard.filePath(), QStringLiteral("/tmp/shot.png"));
}

TEST(PromptMaterialTest, TheInstalledLookupTellsTerminals) {
    ServiceRegistry::instance().install<TerminalApplicationLookup>(std::make_shared<Terminals>());
    T4LocalResourceCandidate window = candidate(T4SourceType::window, "Terminal");
    window.bundleID = QStringLiteral("org.gnome.terminal");
    EXPECT_EQ(PromptMaterial(window).contextLabel, QStringLiteral("Terminal Output"));
}

// ---- the stored form ----

TEST(CodablePromptMaterialTest, ACardRoundTripsButForItsColours) {
    T4LocalResourceCandidate c = candidate(T4SourceType::selection, "notes.md",
                                           {piece(T4ArtifactType::textSnippet, "", "chosen")}, "/home/u/notes.md");
    c.openURL = QStringLiteral("https://example.org");
    const PromptMaterial card(c, nullptr);
    const QJsonObject json = CodablePromptMaterial(card).toJson();
    EXPECT_EQ(json.keys(), QStringList({"contextLabel", "ctx", "emoji", "fileMeta", "filePath", "id", "name", "openURL",
                                        "selectedTextFull", "sourceType", "strategies", "strategy"}));
    EXPECT_EQ(json.value("strategies"), QJsonValue(QJsonArray{"Selected Text"}));
    PromptMaterial back(CodablePromptMaterial::fromJson(json));
    EXPECT_EQ(back.cardGradient, PromptMaterial::cardGradientForExtension(u"md"));
    back.cardGradient = card.cardGradient;
    EXPECT_EQ(back, card);

    PromptMaterial bare;
    bare.id = QStringLiteral("m");
    const QJsonObject bareJson = CodablePromptMaterial(bare).toJson();
    EXPECT_EQ(bareJson.keys(),
              QStringList({"contextLabel", "emoji", "id", "name", "sourceType", "strategies", "strategy"}));
    EXPECT_FALSE(PromptMaterial(CodablePromptMaterial::fromJson(bareJson)).fileURL);
}

TEST(CodablePromptMaterialTest, ReadsOlderAndOddRecordsAsFarAsTheyGo) {
    const char* base = R"("id": "m", "emoji": "e", "name": "n.txt", "strategy": %1, "strategies": %2)";
    const auto record = [&](const char* strategy, const char* strategies, const char* more = "") {
        return parse(("{" +
                      QString::fromLatin1(base).arg(QString::fromLatin1(strategy), QString::fromLatin1(strategies)) +
                      QString::fromLatin1(more) + "}")
                         .toUtf8()
                         .constData());
    };
    const PromptMaterial odd(
        CodablePromptMaterial::fromJson(record(R"("full file")", R"(["Mixed", "nope", "OCR Text"])")));
    EXPECT_EQ(odd.strategy, fullFile);
    EXPECT_EQ(odd.strategies, (QList<T4Strategy>{mixed, ocrText}));
    EXPECT_EQ(odd.sourceType, QStringLiteral("file"));
    EXPECT_EQ(odd.contextLabel, QStringLiteral("File"));

    const struct {
        const char* name;
        const char* more;
        std::optional<QList<QString>> texts;
    } forms[] = {
        {"a list", R"(, "selectedTextFull": ["a", "b"])", QList<QString>{"a", "b"}},
        {"one text", R"(, "selectedTextFull": "a")", QList<QString>{"a"}},
        {"a number", R"(, "selectedTextFull": 5)", std::nullopt},
        {"a list with a number", R"(, "selectedTextFull": ["a", 5])", std::nullopt},
        {"null", R"(, "selectedTextFull": null)", std::nullopt},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        const CodablePromptMaterial m = CodablePromptMaterial::fromJson(record(R"("Mixed")", "[]", f.more));
        EXPECT_EQ(m.selectedTextFull, f.texts);
        EXPECT_EQ(m.id, QStringLiteral("m"));
    }

    for (const QJsonObject& bad :
         {parse(R"({"id": "m", "emoji": "e", "strategy": "Mixed", "strategies": []})"), record("1", "[]"),
          record(R"("Mixed")", R"("Mixed")"), record(R"("Mixed")", "[]", R"(, "filePath": 3)"),
          record(R"("Mixed")", "[]", R"(, "contextLabel": [])")})
        EXPECT_THROW(CodablePromptMaterial::fromJson(bad), DecodingError)
            << QJsonDocument(bad).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace
