#include "backend/SelectedTextMaterialEvent.h"

#include "WireTestSupport.h"
#include "runtime/Text.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
std::optional<QString> text(const char* s) {
    if (!s) return std::nullopt;
    return QString::fromUtf8(s);
}

SelectionSnapshot snapshot(SelectionSource source) {
    SelectionSnapshot s;
    s.text = QStringLiteral("ignored: the material carries the text");
    s.pid = 42;
    s.bundleID = QStringLiteral("com.example.notes");
    s.windowKey = QStringLiteral("Notes — Plan — Q3 #2");
    s.timestamp = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 5, 250), Qt::UTC);
    s.source = source;
    return s;
}

DLMaterial material(QString selected) {
    DLMaterial m;
    m.id = QUuid(QStringLiteral("{6f1c2b1e-8a47-4d7e-9c3b-0a1b2c3d4e5f}"));
    m.capturedAt = 1.5;
    m.availableAt = 1.75;
    m.type = DLMaterialType::selectedText(std::move(selected));
    return m;
}
} // namespace

TEST(NormalizedWindowTitle, SplitsAppAndTitle) {
    struct Case {
        const char* in;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr},
        {"   \n ", nullptr, nullptr},
        {"  Safari  ", "Safari", nullptr},
        {"Notes — Plan — Q3 #2", "Notes", "Plan — Q3"},
        {"Doc #3", "Doc #3", nullptr}, // a single piece keeps its counter
        {"Mail — Inbox #12", "Mail", "Inbox"},
        {"Mail — #12", "Mail", "#12"}, // the counter needs white space before it
        {"Mail — Inbox#12", "Mail", "Inbox#12"},
        {" — Untitled", "— Untitled", nullptr}, // trimmed first: no separator is left
        {"Xcode —  — Build", "Xcode", "— Build"},
        {"A - B", "A - B", nullptr}, // only the em dash separates
    };
    for (const auto& c : cases) {
        const auto [first, second] = normalizedWindowTitle(text(c.in));
        EXPECT_EQ(first, text(c.first)) << (c.in ? c.in : "<absent>");
        EXPECT_EQ(second, text(c.second)) << (c.in ? c.in : "<absent>");
    }
}

TEST(SelectedTextMaterialEvent, FillsEveryFieldFromMaterialAndSnapshot) {
    DictalineContext context;
    context.appName = QStringLiteral("Notes");
    const auto event = makeSelectedTextMaterialEvent(QStringLiteral("session-1"), material(QStringLiteral("a\n\n b")),
                                                     snapshot(SelectionSource::ax), context);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->sessionID, QStringLiteral("session-1"));
    EXPECT_EQ(event->materialID, QStringLiteral("6F1C2B1E-8A47-4D7E-9C3B-0A1B2C3D4E5F"));
    EXPECT_EQ(event->type, DictalineMaterialEventType::selectedText);
    EXPECT_EQ(event->source,
              (DictalineMaterialEventSource{QStringLiteral("Notes"), QStringLiteral("com.example.notes"),
                                            QStringLiteral("Plan — Q3"), QStringLiteral("Notes — Plan — Q3 #2"),
                                            QStringLiteral("ax")}));
    EXPECT_EQ(event->capturedAt, QStringLiteral("2024-05-01T08:30:05.250Z"));
    EXPECT_EQ(event->capturedAtOffsetSec, 1.5);
    EXPECT_EQ(event->availableAtOffsetSec, 1.75);
    EXPECT_FALSE(event->sourceImageMaterialID || event->ocrStartedAtOffsetSec || event->ocrCompletedAtOffsetSec);
    const DictalineSelectedTextPayloadMetadata metadata{5, 3, 2};
    EXPECT_EQ(event->selectedText, (DictalineSelectedTextPayload{QStringLiteral("a\n\n b"), metadata}));
    EXPECT_EQ(event->payload, (DictalineMaterialEventPayload{QStringLiteral("a\n\n b"), metadata}));
    EXPECT_EQ(event->context, context);
}

TEST(SelectedTextMaterialEvent, ClipboardCopyTravelsAsClipboardText) {
    const auto copy = makeSelectedTextMaterialEvent(QStringLiteral("S"), material(QStringLiteral("x")),
                                                    snapshot(SelectionSource::clipboardCopy), std::nullopt);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type, DictalineMaterialEventType::clipboardText);
    EXPECT_EQ(copy->source->captureMethod, QStringLiteral("clipboard_copy"));
    EXPECT_FALSE(copy->context);
    const auto clipboard = makeSelectedTextMaterialEvent(QStringLiteral("S"), material(QStringLiteral("x")),
                                                         snapshot(SelectionSource::clipboard), std::nullopt);
    EXPECT_EQ(clipboard->type, DictalineMaterialEventType::selectedText);
}

TEST(SelectedTextMaterialEvent, CutsLongTextAtWholeCharacters) {
    // 12 001 characters of two UTF-16 units each, plus a combining mark on the last kept one.
    QString long_;
    for (int i = 0; i < 11999; ++i) long_ += QStringLiteral("👍");
    long_ += QStringLiteral("e\u0301") + QStringLiteral("👍");
    DLMaterial m = material(long_);
    m.availableAt.reset();
    const auto event =
        makeSelectedTextMaterialEvent(QStringLiteral("S"), m, snapshot(SelectionSource::ax), std::nullopt);
    ASSERT_TRUE(event);
    const QString& sent = event->selectedText->text;
    EXPECT_EQ(graphemeCount(sent), 12000);
    EXPECT_TRUE(sent.endsWith(QStringLiteral("e\u0301")));
    EXPECT_EQ(event->selectedText->metadata.characterCount, 12000);
    EXPECT_EQ(event->payload->text, sent);
    EXPECT_FALSE(event->availableAtOffsetSec);
}

TEST(SelectedTextMaterialEvent, ASnapshotWithoutATimestampFailsTheEncoding) {
    SelectionSnapshot s = snapshot(SelectionSource::ax);
    s.timestamp = QDateTime();
    try {
        makeSelectedTextMaterialEvent(QStringLiteral("S"), material(QStringLiteral("x")), s, std::nullopt);
        ADD_FAILURE() << "an event was made";
    } catch (const EncodingError& error) {
        EXPECT_EQ(error.path(), "captured_at");
    }
}

TEST(SelectedTextMaterialEvent, OtherMaterialsMakeNoEvent) {
    DLMaterial m = material(QString());
    for (auto kind : {DLMaterialType::Kind::screenshot, DLMaterialType::Kind::ocrText, DLMaterialType::Kind::imageFile,
                      DLMaterialType::Kind::fileReference}) {
        m.type = DLMaterialType::of(kind);
        EXPECT_FALSE(
            makeSelectedTextMaterialEvent(QStringLiteral("S"), m, snapshot(SelectionSource::ax), std::nullopt));
    }
}

TEST(SelectionSource, RawTextsRoundTrip) {
    const std::pair<SelectionSource, const char*> cases[] = {
        {SelectionSource::ax, "ax"},
        {SelectionSource::browserJS, "browser_js"},
        {SelectionSource::appScript, "app_script"},
        {SelectionSource::clipboard, "clipboard"},
        {SelectionSource::clipboardCopy, "clipboard_copy"},
        {SelectionSource::clipboardImage, "clipboard_image"},
        {SelectionSource::clipboardURL, "clipboard_url"},
        {SelectionSource::clipboardFile, "clipboard_file"},
        {SelectionSource::airDropText, "airdrop_text"},
        {SelectionSource::polling, "polling"},
    };
    for (const auto& [source, raw] : cases) {
        EXPECT_EQ(toString(source), QString::fromUtf8(raw));
        EXPECT_EQ(fromString<SelectionSource>(QString::fromUtf8(raw)), source);
    }
    EXPECT_FALSE(fromString<SelectionSource>(u"Clipboard"));
}
