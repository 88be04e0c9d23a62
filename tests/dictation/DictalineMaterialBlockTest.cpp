#include "dictation/DictalineMaterialBlock.h"

#include "runtime/AppPaths.h"
#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using Style = DictalineMaterialBlockStyle;
using Kind = DictalineMaterialBlockStyle::Kind;

DictalineMaterialRenderDescriptor descriptor(std::optional<DictalineMaterialEventType> type,
                                             std::optional<QString> kind = std::nullopt,
                                             std::optional<QString> language = std::nullopt,
                                             std::optional<QString> renderAs = std::nullopt) {
    DictalineMaterialSemantic semantic;
    semantic.materialKind = std::move(kind);
    semantic.language = std::move(language);
    semantic.renderAs = std::move(renderAs);
    return {QStringLiteral("ID"), type, semantic, std::nullopt, {}, {}};
}

DLMaterial material(DLMaterialType type, double capturedAt = 0, QUuid id = QUuid::createUuid()) {
    return {id, capturedAt, std::nullopt, std::move(type)};
}

const QString copiedCode = QStringLiteral("a < b && c > \"d\"");

} // namespace

TEST(DictalineMaterialBlock, LanguageTokens) {
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("  \n"), std::nullopt},
        {QStringLiteral(" Objective-C "), QStringLiteral("objectivec")},
        {QStringLiteral("c_sharp"), QStringLiteral("csharp")},
        {QStringLiteral("C++"), std::nullopt},
        {QStringLiteral("pythön"), std::nullopt},
        {QStringLiteral("--"), QString(QStringLiteral(""))},
        {QString(30, u'x'), QString(24, u'x')},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(normalizedLanguageToken(input), expected);
    }
}

TEST(DictalineMaterialBlock, StyleFromTheDescriptor) {
    using T = DictalineMaterialEventType;
    const auto text = material(DLMaterialType::selectedText(QStringLiteral("x")));
    const struct {
        std::optional<DictalineMaterialRenderDescriptor> descriptor;
        Style style;
    } cases[] = {
        {std::nullopt, Style::of(Kind::plain)},
        {DictalineMaterialRenderDescriptor{QStringLiteral("ID"), T::selectedText, std::nullopt, {}, {}, {}},
         Style::of(Kind::plain)},
        {descriptor(T::selectedText, QStringLiteral("prose"), QStringLiteral("Swift"), QStringLiteral("code_block")),
         Style::code(QStringLiteral("swift"))},
        {descriptor(T::selectedText, QStringLiteral("code"), std::nullopt, QStringLiteral("link")),
         Style::code(std::nullopt)},
        {descriptor(T::selectedText, QStringLiteral("website"), std::nullopt, QStringLiteral("Code_Block")),
         Style::of(Kind::link)},
        {descriptor(T::selectedText, std::nullopt, std::nullopt, QStringLiteral("link")), Style::of(Kind::link)},
        {descriptor(T::selectedText, QStringLiteral("Website")), Style::of(Kind::plain)},
    };
    for (const auto& c : cases) EXPECT_EQ(materialBlockStyle(text, c.descriptor), c.style);
    EXPECT_EQ(materialBlockStyle(material(DLMaterialType::fileReference(QStringLiteral("/tmp/a"))),
                                 descriptor(T::selectedText, QStringLiteral("code"))),
              Style::of(Kind::file));
}

TEST(DictalineMaterialBlock, SourceLabels) {
    const QString home = AppPaths::shared().home();
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {std::nullopt, std::nullopt},
        {QStringLiteral(" \n "), std::nullopt},
        {QStringLiteral("/Users/alice/Documents/plan.md"), QStringLiteral("plan.md")},
        {QStringLiteral("/home/alice/notes/todo.txt"), QStringLiteral("todo.txt")},
        {home + QStringLiteral("/work/report.txt"), QStringLiteral("report.txt")},
        {QStringLiteral("/etc/hosts"), QStringLiteral("/etc/hosts")},
        {QStringLiteral("https://bob:pw@example.com:8443/a/b?q=1#top"), QStringLiteral("https://example.com/a/b")},
        {QStringLiteral("Safari — Docs #42"), QStringLiteral("Safari — Docs")},
        {QStringLiteral("Notes\nDraft #7"), QStringLiteral("Notes Draft")},
        {QStringLiteral("Issue #42 open"), QStringLiteral("Issue #42 open")},
        {QString(200, u'a'), QString(96, u'a')},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(materialSourceLabel(input), expected);
    }
}

TEST(DictalineMaterialBlock, LlmBlocksEscapeTextAndAttributes) {
    const auto copied = descriptor(DictalineMaterialEventType::clipboardText);
    EXPECT_EQ(
        llmMaterialBlock(2, Style::of(Kind::plain), copied, QStringLiteral("Tom's \"page\" <x>"), copiedCode),
        QStringLiteral("<context id=\"2\" kind=\"clipboard_text\" source=\"Tom&#39;s &quot;page&quot; &lt;x&gt;\">\n"
                       "a &lt; b &amp;&amp; c &gt; \"d\"\n</context>"));
    EXPECT_EQ(
        llmMaterialBlock(1, Style::code(QStringLiteral("rust")), std::nullopt, std::nullopt, QStringLiteral("fn")),
        QStringLiteral("<context id=\"1\" kind=\"code\" language=\"rust\">\nfn\n</context>"));
    EXPECT_EQ(llmMaterialBlock(3, Style::code(QString()), std::nullopt, QString(), QStringLiteral("x")),
              QStringLiteral("<context id=\"3\" kind=\"code\">\nx\n</context>"));
    EXPECT_EQ(materialKindAttribute(Style::of(Kind::file), std::nullopt), QStringLiteral("file_reference"));
    EXPECT_EQ(materialKindAttribute(Style::of(Kind::link), std::nullopt), QStringLiteral("link"));
    EXPECT_EQ(materialKindAttribute(Style::of(Kind::plain), descriptor(DictalineMaterialEventType::ocrText)),
              QStringLiteral("selected_text"));
}

TEST(DictalineMaterialBlock, MarkdownBlocksAndGrowingFences) {
    const auto source = std::optional<QString>(QStringLiteral("Docs"));
    const struct {
        Style style;
        std::optional<DictalineMaterialRenderDescriptor> descriptor;
        std::optional<QString> source;
        QString text;
        QString block;
    } cases[] = {
        {Style::code(QStringLiteral("python")), std::nullopt, std::nullopt, QStringLiteral("x = 1"),
         QStringLiteral("Reference 1 · Python code\n\n```python\nx = 1\n```")},
        {Style::code(std::nullopt), std::nullopt, source, QStringLiteral("a ``` b"),
         QStringLiteral("Reference 1 · Code from Docs\n\n````\na ``` b\n````")},
        {Style::of(Kind::plain), descriptor(DictalineMaterialEventType::clipboardText), std::nullopt,
         QStringLiteral("````"), QStringLiteral("Reference 1 · Copied text\n\n`````text\n````\n`````")},
        {Style::of(Kind::plain), std::nullopt, source, QStringLiteral("hi"),
         QStringLiteral("Reference 1 · Selected text from Docs\n\n```text\nhi\n```")},
        {Style::of(Kind::link), std::nullopt, source, QStringLiteral("page"),
         QStringLiteral("Reference 1 · Web page from Docs\npage")},
        {Style::of(Kind::link), std::nullopt, std::nullopt, QStringLiteral("page"),
         QStringLiteral("Reference 1 · Web page\npage")},
        {Style::of(Kind::file), std::nullopt, std::nullopt, QStringLiteral("a.txt"),
         QStringLiteral("Reference 1 · File\na.txt")},
        {Style::of(Kind::file), std::nullopt, source, QStringLiteral("a.txt"),
         QStringLiteral("Reference 1 · File from Docs\na.txt")},
    };
    for (const auto& c : cases) EXPECT_EQ(markdownMaterialBlock(1, c.style, c.descriptor, c.source, c.text), c.block);
}

TEST(DictalineMaterialBlock, PlainBlocks) {
    const auto source = std::optional<QString>(QStringLiteral("Docs"));
    const struct {
        Style style;
        std::optional<DictalineMaterialRenderDescriptor> descriptor;
        std::optional<QString> source;
        QString block;
    } cases[] = {
        {Style::of(Kind::file), std::nullopt, std::nullopt, QStringLiteral("--- File ---\nT\n--- End file ---")},
        {Style::of(Kind::link), std::nullopt, source,
         QStringLiteral("--- Web page from Docs ---\nT\n--- End web page ---")},
        {Style::code(QStringLiteral("sql")), std::nullopt, source,
         QStringLiteral("--- SQL code from Docs ---\nT\n--- End code ---")},
        {Style::code(std::nullopt), std::nullopt, std::nullopt, QStringLiteral("--- Code ---\nT\n--- End code ---")},
        {Style::of(Kind::plain), std::nullopt, source,
         QStringLiteral("--- Selected text from Docs ---\nT\n--- End selected text ---")},
        {Style::of(Kind::plain), descriptor(DictalineMaterialEventType::clipboardText), std::nullopt,
         QStringLiteral("--- Copied text ---\nT\n--- End copied text ---")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainMaterialBlock(c.style, c.descriptor, c.source, QStringLiteral("T")), c.block);
}

TEST(DictalineMaterialBlock, SummariesSkipRepeatsAndUseDescriptors) {
    const auto snippet =
        material(DLMaterialType::selectedText(QStringLiteral("  let x  "), QStringLiteral("Xcode — main #3")));
    const QList<DLMaterial> materials = {
        material(DLMaterialType::screenshot(QStringLiteral("/tmp/s.png"))),
        snippet,
        material(DLMaterialType::selectedText(QStringLiteral("LET\n x"))),
        material(DLMaterialType::selectedText(QStringLiteral(" \n"))),
        material(DLMaterialType::fileReference(QStringLiteral("/tmp/dir/report.pdf"))),
    };
    QHash<QString, DictalineMaterialRenderDescriptor> descriptors;
    descriptors.insert(uuidUpper(snippet.id), descriptor(DictalineMaterialEventType::selectedText,
                                                         QStringLiteral("code"), QStringLiteral("Swift")));
    QSet<QString> rendered = {QStringLiteral("earlier")};
    const auto llm = materialSummaries(materials, false, rendered, descriptors, DictalineTargetCapability::llm, true);
    EXPECT_EQ(
        llm,
        (QList<QString>{
            QStringLiteral(
                "<context id=\"2\" kind=\"code\" source=\"Xcode — main\" language=\"swift\">\n  let x  \n</context>"),
            QStringLiteral("<context id=\"3\" kind=\"file_reference\">\nreport.pdf\n</context>"),
        }));
    EXPECT_TRUE(rendered.contains(QStringLiteral("let x")));

    rendered.clear();
    EXPECT_EQ(materialSummaries(materials, true, rendered, {}, DictalineTargetCapability::bare, true),
              (QList<QString>{QStringLiteral("let x"), QStringLiteral("/tmp/dir/report.pdf")}));
    rendered.clear();
    EXPECT_EQ(materialSummaries(materials, false, rendered, {}, DictalineTargetCapability::plain, false).first(),
              QStringLiteral("--- Selected text ---\n  let x  \n--- End selected text ---"));
}

TEST(DictalineMaterialBlock, DeliveryText) {
    ServiceRegistry::instance().install(std::make_shared<Environment>(
        QHash<QString, QString>{{QStringLiteral("OSTREL_RENDER_MODE"), QStringLiteral("detailed_context")}}));
    const QUuid low = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    const QUuid high = QUuid::fromString(QStringLiteral("{F0000000-0000-0000-0000-000000000001}"));
    const QList<DLMaterial> materials = {
        material(DLMaterialType::selectedText(QStringLiteral("second"), QStringLiteral("Mail")), 2.0, high),
        material(DLMaterialType::ocrText(QStringLiteral("ocr"), QStringLiteral("X")), 0.5),
        material(DLMaterialType::selectedText(QStringLiteral("tie")), 2.0, low),
        material(DLMaterialType::fileReference(QStringLiteral("/tmp/first.txt")), 1.0),
    };
    EXPECT_EQ(composeDeliveryText(QStringLiteral("  Look at these \n"), materials),
              QStringLiteral("Look at these\n\nReference 1 · File\nfirst.txt\n\n"
                             "Reference 2 · Selected text\n\n```text\ntie\n```\n\n"
                             "Reference 3 · Selected text from Mail\n\n```text\nsecond\n```"));
    EXPECT_EQ(composeDeliveryText(QStringLiteral(" \n "), {materials[2]}),
              QStringLiteral("Reference 1 · Selected text\n\n```text\ntie\n```"));
    const QList<DLMaterial> unseen = {materials[1], material(DLMaterialType::screenshot(QStringLiteral("/tmp/s.png")))};
    EXPECT_EQ(composeDeliveryText(QStringLiteral(" as is "), unseen), QStringLiteral(" as is "));
}

TEST(DictalineMaterialRenderDescriptor, FromAResponse) {
    DictalineMaterialEventResponse response;
    response.materialType = QStringLiteral("clipboard_text");
    response.tags = QList<QString>{QStringLiteral("t")};
    auto d = DictalineMaterialRenderDescriptor::from(response, QStringLiteral(" FALLBACK "));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->materialID, QStringLiteral(" FALLBACK "));
    EXPECT_EQ(d->materialType, DictalineMaterialEventType::clipboardText);
    EXPECT_EQ(d->tags, QList<QString>{QStringLiteral("t")});
    EXPECT_TRUE(d->vocabulary.isEmpty());

    response.materialID = QStringLiteral("A");
    response.materialType = QStringLiteral("screenshot");
    d = DictalineMaterialRenderDescriptor::from(response, QStringLiteral("B"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->materialID, QStringLiteral("A"));
    EXPECT_EQ(d->materialType, std::nullopt);

    response.materialID = QStringLiteral(" \n");
    EXPECT_EQ(DictalineMaterialRenderDescriptor::from(response, QStringLiteral("B")), std::nullopt);
}
