#include "promptbuilder/PromptFilePresets.h"
#include "runtime/AppPaths.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

QUrl fileOfSize(const QString& name, qint64 bytes) {
    const QString path = QDir(AppPaths::shared().caches()).filePath(name);
    QDir().mkpath(AppPaths::shared().caches());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    return QUrl::fromLocalFile(path);
}

TEST(MaterialPresetTest, ExtensionsChooseTheCardAndTheMetaLineNamesSizeAndType) {
    using enum T4Strategy;
    const QUrl pdf = fileOfSize(QStringLiteral("report.PDF"), 2048);
    EXPECT_EQ(materialPreset(QStringLiteral("pdf"), pdf),
              (MaterialPreset{u"📄"_qs, fullDocument, {fullDocument, extractSection, summaryOnly}, u"2 KB · PDF"_qs}));

    const QUrl missing = QUrl::fromLocalFile(QStringLiteral("/nonexistent/x"));
    struct Case {
        const char* extension;
        const char* emoji;
        T4Strategy strategy;
        QList<T4Strategy> strategies;
        const char* meta;
    };
    for (const Case& c : {
             Case{"jsx", "💻", fullFile, {fullFile, selectedFunction, diffOnly}, "JS"},
             {"tsx", "🧪", fullFile, {fullFile, describeBlocks, failedOnly}, "TSX"},
             {"csv", "📊", first100Rows, {fullData, first100Rows, schemaOnly}, "CSV"},
             {"yml", "📃", fullFile, {fullFile, summaryOnly}, "YML"},
             {"webp", "🖼️", fullImage, {fullImage, ocrText}, "WEBP"},
             {"PDF", "📁", fullFile, {fullFile, summaryOnly}, "PDF"}, // capitals match no row
             {"", "📁", fullFile, {fullFile, summaryOnly}, ""},
         }) {
        const MaterialPreset preset = materialPreset(QString::fromUtf8(c.extension), missing);
        EXPECT_EQ(preset.emoji, QString::fromUtf8(c.emoji)) << c.extension;
        EXPECT_EQ(preset.strategy, c.strategy) << c.extension;
        EXPECT_EQ(preset.strategies, c.strategies) << c.extension;
        EXPECT_EQ(preset.fileMeta, QString::fromUtf8(c.meta)) << c.extension;
    }
    // No extension, but a size: the type part stays empty.
    EXPECT_EQ(materialPreset(QString(), fileOfSize(QStringLiteral("Makefile"), 10)).fileMeta, u"10 B · "_qs);
}

TEST(MaterialPresetTest, SizesReadAsBytesWholeKilobytesOrMegabytes) {
    EXPECT_EQ(fileSizeText(fileOfSize(QStringLiteral("a"), 1023)), u"1023 B"_qs);
    EXPECT_EQ(fileSizeText(fileOfSize(QStringLiteral("b"), 1048575)), u"1023 KB"_qs);
    EXPECT_EQ(fileSizeText(fileOfSize(QStringLiteral("c"), 1572864)), u"1.5 MB"_qs);
    EXPECT_EQ(fileSizeText(QUrl::fromLocalFile(QStringLiteral("/nonexistent/file"))), QString());
    EXPECT_EQ(fileSizeText(QUrl(QStringLiteral("https://example.org/a.pdf"))), QString());
}

} // namespace
} // namespace ostrel
