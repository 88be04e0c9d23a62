#pragma once
// The guide's two practice files in the private temporary folder: a sample image to screenshot
// or attach, and a small page with selectable text and the same image. Both follow the
// interface language at the time of writing and are overwritten by each preparation.

#include "runtime/Error.h"

#include <QImage>
#include <QString>

namespace ostrel {

class PracticeMaterialError : public Error {
public:
    using Error::Error;
};

struct PracticeAssets {
    QString htmlPath;
    QString imagePath;
    QImage image; // what was written there, so the guide shows it without reading it back
};

namespace PracticeMaterialFiles {

inline const QString folderName = QStringLiteral("ostrel_getting_started_assets");
inline const QString imageFileName = QStringLiteral("practice-sample.png");
inline const QString htmlFileName = QStringLiteral("practice-material.html");

// <private temporary folder>/ostrel_getting_started_assets
QString folder();
// Creates the folder, writes the image, then the page; a failed image leaves the page unwritten.
// Throws PracticeMaterialError with a readable description.
PracticeAssets writePracticeAssets();
// Writes the sample in the interface language; returns it.
QImage writeSampleImage(const QString& path);
void writePracticeHTML(const QString& path, const QString& imageFileName);

// The sample drawn at 1200 x 760, in Chinese or English.
QImage sampleImage(bool chinese);
// The page's text: its texts from the localisation table, the two hotkeys in the hint.
QString practiceHTML(const QString& imageFileName, const QString& transcriptHotkey, const QString& screenshotHotkey);

} // namespace PracticeMaterialFiles

} // namespace ostrel
