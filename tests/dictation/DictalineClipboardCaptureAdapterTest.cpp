#include "dictation/DictalineClipboardCaptureAdapter.h"

#include "delivery/DictalineInternalPasteboardChangeTracker.h"
#include "platform/Pasteboard.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Adapter = DictalineClipboardCaptureAdapter;
using Kind = Adapter::CapturedKind;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

const QDateTime kAt = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);

PasteboardItem item(const QList<std::pair<QString, QByteArray>>& data) {
    PasteboardItem out;
    for (const auto& [type, bytes] : data) out.setData(type, bytes);
    return out;
}

PasteboardItem fileItem(const QString& path) {
    return item({{PasteboardType::fileURL, QUrl::fromLocalFile(path).toEncoded()}});
}

// Polls while recording with typed capture on and rich payloads allowed.
std::optional<Kind> poll(Adapter& adapter, bool active = true) {
    const auto captured = adapter.captureChange(kAt, active, true, true);
    if (!captured) return std::nullopt;
    EXPECT_EQ(captured->capturedAt, kAt);
    return captured->kind;
}

TEST(DictalineInternalPasteboardChangeTrackerTest, KeepsTheLatest64OnceEach) {
    DictalineInternalPasteboardChangeTracker tracker;
    tracker.noteInternalWrite(1);
    tracker.noteInternalWrite(1);
    for (qint64 c = 2; c <= 64; ++c) tracker.noteInternalWrite(c);
    EXPECT_TRUE(tracker.contains(1)); // the repeat took no second place
    tracker.noteInternalWrite(65);
    EXPECT_FALSE(tracker.contains(1));
    EXPECT_TRUE(tracker.contains(2));
    EXPECT_TRUE(tracker.contains(65));
    EXPECT_FALSE(tracker.contains(66));
}

TEST(DictalineClipboardCaptureAdapterTest, TakesOnlyTheUsersNewCopies) {
    DictalineInternalPasteboardChangeTracker tracker;
    desktop().userCopies("on the pasteboard before launch");
    Adapter adapter(desktop().pasteboard(), tracker);
    EXPECT_EQ(poll(adapter), std::nullopt);

    desktop().userCopies("copied while not recording");
    EXPECT_EQ(poll(adapter, /*active=*/false), std::nullopt);
    EXPECT_EQ(poll(adapter), std::nullopt);

    desktop().userCopies("The quick  fox");
    EXPECT_EQ(poll(adapter), Kind::plainText("The quick  fox"));
    desktop().userCopies("the QUICK\nfox ");
    EXPECT_EQ(poll(adapter), std::nullopt);

    // The program pastes a transcript through the pasteboard: not a material, and the user's
    // next copy of the earlier sentence counts again.
    ASSERT_TRUE(desktop().pasteboard().setString("transcript"));
    tracker.noteInternalWrite(desktop().pasteboardChangeCount());
    EXPECT_EQ(poll(adapter), std::nullopt);
    EXPECT_EQ(adapter.lastAcceptedFingerprint(), std::nullopt);
    desktop().userCopies("The quick  fox");
    EXPECT_EQ(poll(adapter), Kind::plainText("The quick  fox"));

    // Files and images are left for the caller to read; each such copy is its own.
    desktop().userCopies({fileItem("/tmp/b.pdf"), fileItem("/tmp/a.pdf")});
    EXPECT_EQ(poll(adapter), Kind::deferredImage(desktop().pasteboardChangeCount()));
    desktop().userCopies({item({{PasteboardType::png, "png"}})});
    EXPECT_EQ(poll(adapter), Kind::deferredImage(desktop().pasteboardChangeCount()));
}

TEST(DictalineClipboardCaptureAdapterTest, ClassifiesOneChange) {
    const QString longText = QStringLiteral("  ") + QString(14998, 'a');
    struct Case {
        const char* name;
        QList<PasteboardItem> items;
        bool typedCapture;
        bool allowRich;
        std::optional<Kind> expected; // deferredImage cases carry change count 0, filled in below
    };
    const QList<Case> cases = {
        {"one address",
         {item({{PasteboardType::string, "https://example.com/x"}})},
         true,
         true,
         Kind::webURL(QUrl("https://example.com/x"))},
        {"address and words",
         {item({{PasteboardType::string, "https://example.com/x is good"}})},
         true,
         true,
         Kind::plainText("https://example.com/x is good")},
        {"long text cut before trimming",
         {item({{PasteboardType::string, longText.toUtf8()}})},
         true,
         true,
         Kind::plainText(QString(11998, 'a'))},
        {"blank text", {item({{PasteboardType::string, " \n "}})}, true, true, std::nullopt},
        {"text wins over an image",
         {item({{PasteboardType::png, "png"}, {PasteboardType::string, "caption"}})},
         true,
         true,
         Kind::plainText("caption")},
        {"files while recording", {fileItem("/tmp/a.pdf")}, true, true, Kind::deferredImage(0)},
        {"files on the final pass", {fileItem("/tmp/a.pdf")}, true, false, std::nullopt},
        {"files without typed capture", {fileItem("/tmp/a.pdf")}, false, true, std::nullopt},
        {"text without typed capture", {item({{PasteboardType::string, "hi"}})}, false, false, Kind::plainText("hi")},
        {"other types", {item({{PasteboardType::html, "<b>x</b>"}})}, true, true, std::nullopt},
        {"password manager's copy",
         {item({{PasteboardType::string, "hunter2"}, {PasteboardType::concealed, ""}})},
         true,
         true,
         std::nullopt},
        {"transient image",
         {item({{PasteboardType::png, "png"}, {PasteboardType::transient, ""}})},
         true,
         true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictalineInternalPasteboardChangeTracker tracker;
        Adapter adapter(desktop().pasteboard(), tracker);
        desktop().userCopies(c.items);
        auto expected = c.expected;
        if (expected && expected->kind == Kind::Kind::deferredImage)
            expected = Kind::deferredImage(desktop().pasteboardChangeCount());
        const auto captured = adapter.captureChange(kAt, true, c.typedCapture, c.allowRich);
        EXPECT_EQ(captured ? std::optional<Kind>(captured->kind) : std::nullopt, expected);
    }
}

TEST(DictalineClipboardCaptureAdapterTest, FingerprintsIgnoreCaseSpacingAndFileOrder) {
    EXPECT_EQ(Adapter::fingerprint(Kind::plainText(" Hello\t\nWORLD ")), "hello world");
    EXPECT_EQ(Adapter::fingerprint(Kind::webURL(QUrl("https://Example.com/A"))), "url:https://example.com/a");
    EXPECT_EQ(Adapter::fingerprint(Kind::files({QUrl::fromLocalFile("/b"), QUrl::fromLocalFile("/a")})), "files:/a|/b");
    EXPECT_EQ(Adapter::fingerprint(Kind::deferredImage(42)), "image:42");
}

} // namespace
} // namespace ostrel
