#include "dictation/DictalineDeixisCropper.h"
#include "dictation/DictalineDeixisTurn.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace ostrel {
namespace {

using Box = DictalineDeixisBBoxNorm;

TEST(DeixisTextTest, NormalisingDropsSpacingPunctuationSymbolsAndCase) {
    const struct {
        QString text;
        QString normalised;
    } cases[] = {
        {"  Chart-3, please!  ", "chart3please"},
        {"!!!", ""},
        {"This Table!", "thistable"},
        {"Der Ärger\tmit\n€ 5 + \"x\"", "derärgermit5x"},
        {"表格，这个", "表格这个"},
    };
    for (const auto& c : cases) EXPECT_EQ(deixisNormalizedText(c.text), c.normalised) << c.text.toStdString();
}

DictalineDeixisFinalCandidate mention(qint64 startMs, qint64 endMs) {
    DictalineDeixisFinalCandidate c;
    c.candidateID = QStringLiteral("c1");
    c.mentionStartMs = startMs;
    c.mentionEndMs = endMs;
    return c;
}

QList<WordTimestamp> spaced(const QStringList& words, double start, double step, double length) {
    QList<WordTimestamp> out;
    for (qsizetype i = 0; i < words.size(); ++i)
        out.append({words[i], start + double(i) * step, start + double(i) * step + length});
    return out;
}

TEST(DeixisTextTest, PhraseSearchKeepsRunsShortCloseAndNearTheMention) {
    const QList<WordTimestamp> bigTable{{"the", 1.0, 1.2}, {"big", 1.25, 1.4}, {"table", 1.45, 1.9}};
    const QList<WordTimestamp> gapped{{"the", 1.0, 1.2}, {"big", 1.25, 1.4}, {"table", 2.2, 2.5}};
    const QList<WordTimestamp> punctuated{{"big", 1.25, 1.4}, {",", 1.5, 1.5}, {"Table!", 1.6, 1.9}};
    const QStringList twelve{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    const QStringList thirteen = twelve + QStringList{"m"};
    // "big table" at 1 s (outside a mention at 8 s) and again at 8 s: the first run decides.
    const QList<WordTimestamp> twice{{"big", 1.0, 1.2}, {"table", 1.3, 1.5}, {"big", 8.0, 8.2}, {"table", 8.3, 8.5}};
    const struct {
        const char* name;
        DictalineDeixisFinalCandidate candidate;
        QString phrase;
        QList<WordTimestamp> words;
        bool found;
    } cases[] = {
        {"run inside the mention", mention(1200, 1800), "bigtable", bigTable, true},
        {"gap of 0.8 s", mention(1200, 1800), "bigtable", gapped, false},
        {"empty words are skipped", mention(1200, 1800), "bigtable", punctuated, true},
        {"within 1.5 s after the mention", mention(0, 100), "bigtable", bigTable, true},
        {"more than 1.5 s before the mention", mention(3500, 3600), "bigtable", bigTable, false},
        {"twelve words", mention(1000, 2000), "abcdefghijkl", spaced(twelve, 1.0, 0.1, 0.05), true},
        {"thirteen words", mention(1000, 2000), "abcdefghijklm", spaced(thirteen, 1.0, 0.1, 0.05), false},
        {"first occurrence outside", mention(8000, 8500), "bigtable", twice, false},
        {"no words", mention(0, 100), "bigtable", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(phraseFoundInWordTimeline(c.candidate, c.phrase, c.words), c.found) << c.name;
}

TEST(DeixisTextTest, BrowserAddressKeepsSchemeHostPortAndPathOfWebAddressesOnly) {
    const struct {
        std::optional<QString> text;
        std::optional<QString> sanitised;
    } cases[] = {
        {"https://ann:secret@example.com:8443/papers/a.pdf?token=abc#page=2", "https://example.com:8443/papers/a.pdf"},
        // Scheme and host stay as given, in any letter case.
        {"HTTP://Example.com/x", "HTTP://Example.com/x"},
        {"https://Ann@Docs.Example.ORG/A%20b/C?q=1", "https://Docs.Example.ORG/A%20b/C"},
        {"https://example.com/caf\u00e9", "https://example.com/caf%C3%A9"},
        {"https://example.com", "https://example.com"},
        {"file:///home/ann/paper.pdf", std::nullopt},
        {"example.com/paper", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizedBrowserURL(c.text), c.sanitised) << c.text.value_or("<none>").toStdString();
}

TEST(DeixisCropperTest, BoxesMustLieInTheImageWithAReasonableArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        Box box;
        bool valid;
    } cases[] = {
        {{0.1, 0.1, 0.11, 0.11}, false},  // area 0.0001
        {{0.1, 0.1, 0.125, 0.125}, true}, // area 0.000625
        {{0.0, 0.0, 1.0, 0.99}, false},   // area 0.99
        {{0.0, 0.0, 0.98, 1.0}, true},    // area 0.98
        {{0.2, 0.2, 0.2, 0.5}, false},    // no width
        {{0.5, 0.2, 0.4, 0.5}, false},    // reversed
        {{-0.01, 0.2, 0.4, 0.5}, false},  {{0.2, 0.2, 0.4, 1.01}, false},
        {{nan, 0.2, 0.4, 0.5}, false},    {{0.2, 0.2, std::numeric_limits<double>::infinity(), 0.5}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictalineDeixisCropper::isValidBox(c.box), c.valid)
            << c.box.xMin << " " << c.box.yMin << " " << c.box.xMax << " " << c.box.yMax;
}

TEST(DeixisCropperTest, MarginIsFourPercentClampedToTenAndFortyEightPixels) {
    const struct {
        const char* name;
        Box box;
        qint64 width, height;
        Box padded;
    } cases[] = {
        // 100 px wide in 1000: 4 px → 10 px; 200 px high in 1000: 8 px → 10 px.
        {"small box", {0.4, 0.4, 0.5, 0.6}, 1000, 1000, {0.39, 0.39, 0.51, 0.61}},
        {"large box", {0.25, 0.25, 0.75, 0.75}, 4000, 4000, {0.238, 0.238, 0.762, 0.762}},
        {"medium box", {0.25, 0.25, 0.75, 0.5}, 1000, 1000, {0.23, 0.24, 0.77, 0.51}},
        {"at the right edge", {0.5, 0.4, 1.0, 0.5}, 1000, 1000, {0.48, 0.39, 1.0, 0.51}},
        {"grown past the area limit", {0.01, 0.01, 0.99, 0.99}, 1000, 1000, {0.01, 0.01, 0.99, 0.99}},
        {"no image size", {0.4, 0.4, 0.5, 0.6}, 0, 1000, {0.4, 0.4, 0.5, 0.6}},
        {"invalid box", {0.4, 0.4, 0.4, 0.6}, 1000, 1000, {0.4, 0.4, 0.4, 0.6}},
    };
    for (const auto& c : cases) {
        const Box p = DictalineDeixisCropper::paddedBox(c.box, c.width, c.height);
        EXPECT_NEAR(p.xMin, c.padded.xMin, 1e-9) << c.name;
        EXPECT_NEAR(p.yMin, c.padded.yMin, 1e-9) << c.name;
        EXPECT_NEAR(p.xMax, c.padded.xMax, 1e-9) << c.name;
        EXPECT_NEAR(p.yMax, c.padded.yMax, 1e-9) << c.name;
    }
}

TEST(DeixisCropperTest, PixelRectangleIsRoundedOutwardsInsideTheImage) {
    EXPECT_EQ(DictalineDeixisCropper::pixelRect({0.1015, 0.25, 0.3005, 0.5}, 1000, 400), QRect(101, 100, 200, 100));
    EXPECT_EQ(DictalineDeixisCropper::pixelRect({0.0, 0.0, 1.0, 0.5}, 640, 480), QRect(0, 0, 640, 240));
    EXPECT_EQ(DictalineDeixisCropper::pixelRect({0.1, 0.1, 0.3, 0.3}, 0, 480), std::nullopt);
    EXPECT_EQ(DictalineDeixisCropper::pixelRect({0.1, 0.1, 0.1, 0.3}, 640, 480), std::nullopt);
}

TEST(DeixisCropperTest, SafePathComponentKeepsLettersDigitsDashAndUnderscore) {
    const struct {
        QString text;
        QString component;
    } cases[] = {
        {"a/b c", "a_b_c"}, {"", "unknown"},          {"café-表_1", "café-表_1"},
        {"..", "__"},       {"dldx_A-1", "dldx_A-1"}, {"x\\y", "x_y"},
    };
    for (const auto& c : cases) EXPECT_EQ(DictalineDeixisCropper::safePathComponent(c.text), c.component);
    EXPECT_LE(DictalineDeixisCropper::safePathComponent(QString(500, u'a')).toUtf8().size(), 200);
}

TEST(DeixisCropperTest, TurnFolderIsPrivateAndALinkInItsPlaceIsNeverFollowed) {
    const DictalineDeixisCropper cropper{test::testRoot() + "/ostrel-deixis"};
    ASSERT_TRUE(cropper.ensureTurnDirectory("dldx/1"));
    const QString folder = cropper.turnDirectory("dldx/1");
    EXPECT_EQ(QFileInfo(folder).fileName(), "dldx_1");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile crop(folder + "/crop.png");
    ASSERT_TRUE(crop.open(QIODevice::WriteOnly));
    crop.close();
    cropper.removeTurnDirectory("dldx/1");
    EXPECT_FALSE(QFileInfo::exists(folder));
    cropper.removeTurnDirectory("dldx/1"); // nothing there: quietly nothing

    // Another folder put in the turn's place through a link: refused, and removing the turn
    // drops the link only.
    const QString elsewhere = test::testRoot() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QFile kept(elsewhere + "/keep.txt");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    ASSERT_TRUE(QFile::link(elsewhere, cropper.turnDirectory("dldx_2")));
    EXPECT_FALSE(cropper.ensureTurnDirectory("dldx_2"));
    cropper.removeTurnDirectory("dldx_2");
    EXPECT_FALSE(QFileInfo(cropper.turnDirectory("dldx_2")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep.txt"));
}

TEST(DeixisCropperTest, DocumentPreflightReadsApplicationTitleAndAddress) {
    const auto context = [](std::optional<QString> bundle, std::optional<QString> app, std::optional<QString> title,
                            std::optional<QString> url) {
        VisualFrameContext c;
        c.bundleId = std::move(bundle);
        c.processName = std::move(app);
        c.windowTitle = std::move(title);
        c.browserUrl = std::move(url);
        return c;
    };
    const struct {
        const char* name;
        VisualFrameContext context;
        bool document;
    } cases[] = {
        {"office bundle", context("org.libreoffice.writer", {}, {}, {}), true},
        {"reader by name", context({}, "Zotero", {}, {}), true},
        {"title ends in .pdf", context({}, "Viewer", "Results.PDF", {}), true},
        {"title holds .pdf and a blank", context({}, "Viewer", "paper.pdf — page 3", {}), true},
        {"pdf path", context({}, "Browser", "x", "https://example.com/pdf/2401.00001"), true},
        {"document site", context({}, "Browser", "x", "https://arxiv.org/abs/2401.00001"), true},
        {"document subdomain", context({}, "Browser", "x", "https://www.nature.com/articles/1"), true},
        {"site without the dot boundary", context({}, "Browser", "x", "https://notarxiv.org/abs/1"), false},
        {"terminal", context("org.gnome.Terminal", "Terminal", "~", {}), false},
        {"nothing known", context({}, {}, {}, {}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(DictalineDeixisTurn::isDocumentContext(c.context), c.document) << c.name;
}

} // namespace
} // namespace ostrel
