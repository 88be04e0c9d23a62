#include "promptbuilder/PromptFilePresets.h"

#include <QFileInfo>

namespace ostrel {

namespace {

struct PresetRow {
    QStringList extensions;
    const char16_t* emoji;
    T4Strategy strategy;
    QList<T4Strategy> strategies;
    const char* typeLabel; // null: the extension in capitals
};

const QList<PresetRow>& presetRows() {
    using enum T4Strategy;
    static const QList<PresetRow> rows{
        {{QStringLiteral("pdf")}, u"\U0001F4C4", fullDocument, {fullDocument, extractSection, summaryOnly}, "PDF"},
        {{QStringLiteral("py")}, u"\U0001F4BB", fullFile, {fullFile, selectedFunction, diffOnly}, "PY"},
        {{QStringLiteral("ts"), QStringLiteral("tsx")},
         u"\U0001F9EA",
         fullFile,
         {fullFile, describeBlocks, failedOnly},
         nullptr},
        {{QStringLiteral("js"), QStringLiteral("jsx")},
         u"\U0001F4BB",
         fullFile,
         {fullFile, selectedFunction, diffOnly},
         "JS"},
        {{QStringLiteral("swift")}, u"\U0001F4BB", fullFile, {fullFile, selectedFunction, diffOnly}, "SWIFT"},
        {{QStringLiteral("docx"), QStringLiteral("doc")},
         u"\U0001F4DD",
         fullDocument,
         {fullDocument, extractSection, summaryOnly},
         nullptr},
        {{QStringLiteral("xlsx"), QStringLiteral("xls"), QStringLiteral("csv")},
         u"\U0001F4CA",
         first100Rows,
         {fullData, first100Rows, schemaOnly},
         nullptr},
        {{QStringLiteral("md"), QStringLiteral("txt"), QStringLiteral("json"), QStringLiteral("yaml"),
          QStringLiteral("yml"), QStringLiteral("toml")},
         u"\U0001F4C3",
         fullFile,
         {fullFile, summaryOnly},
         nullptr},
        {{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
          QStringLiteral("webp"), QStringLiteral("svg")},
         u"\U0001F5BC\uFE0F",
         fullImage,
         {fullImage, ocrText},
         nullptr},
    };
    return rows;
}

} // namespace

MaterialPreset materialPreset(const QString& extension, const QUrl& fileURL) {
    MaterialPreset preset{
        QString::fromUtf16(u"\U0001F4C1"), T4Strategy::fullFile, {T4Strategy::fullFile, T4Strategy::summaryOnly}, {}};
    QString typeLabel = extension.toUpper();
    for (const PresetRow& row : presetRows()) {
        if (!row.extensions.contains(extension)) continue;
        preset = {QString::fromUtf16(row.emoji), row.strategy, row.strategies, {}};
        if (row.typeLabel) typeLabel = QString::fromLatin1(row.typeLabel);
        break;
    }
    const QString size = fileSizeText(fileURL);
    preset.fileMeta = size.isEmpty() ? typeLabel : size + QStringLiteral(" \u00B7 ") + typeLabel;
    return preset;
}

QString fileSizeText(const QUrl& fileURL) {
    if (!fileURL.isLocalFile()) return {};
    const QFileInfo info(fileURL.toLocalFile());
    if (!info.exists()) return {};
    const qint64 bytes = info.size();
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace ostrel
