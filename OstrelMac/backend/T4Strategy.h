#pragma once
// The prompt builder's closed vocabularies. A case leaves the process only as its text: stored
// candidates and cards, request bodies and, for a strategy, the label the panel shows.

#include "runtime/json/EnumText.h"

#include <QList>
#include <QString>
#include <array>

namespace ostrel {

// How a material is used in the prompt.
enum class T4Strategy {
    fullFile,
    selectedSection,
    summaryOnly,
    selectedFunction,
    diffOnly,
    fullDocument,
    extractSection,
    fullData,
    first100Rows,
    schemaOnly,
    fullImage,
    ocrText,
    fullPage,
    visibleArea,
    selectedText,
    windowCapture,
    regionCapture,
    mixed,
    describeBlocks,
    failedOnly,
};

constexpr auto enumText(T4Strategy) {
    using enum T4Strategy;
    return std::to_array<EnumCase<T4Strategy>>({
        {fullFile, "Full File"},
        {selectedSection, "Selected Section"},
        {summaryOnly, "Summary Only"},
        {selectedFunction, "Selected Function"},
        {diffOnly, "Diff Only"},
        {fullDocument, "Full Document"},
        {extractSection, "Extract Section"},
        {fullData, "Full Data"},
        {first100Rows, "First 100 Rows"},
        {schemaOnly, "Schema Only"},
        {fullImage, "Full Image"},
        {ocrText, "OCR Text"},
        {fullPage, "Full Page"},
        {visibleArea, "Visible Area"},
        {selectedText, "Selected Text"},
        {windowCapture, "Window Capture"},
        {regionCapture, "Region Capture"},
        {mixed, "Mixed"},
        {describeBlocks, "Describe Blocks"},
        {failedOnly, "Failed Only"},
    });
}

namespace t4strategy {
// Every strategy, in declaration order.
QList<T4Strategy> allCases();
// The label the panel shows and a build request names: the stored text itself, never translated.
QString displayName(T4Strategy strategy);
} // namespace t4strategy

// Where a resource came from.
enum class T4SourceType { file, url, window, selection, screenRegion, mixed };

constexpr auto enumText(T4SourceType) {
    using enum T4SourceType;
    return std::to_array<EnumCase<T4SourceType>>({
        {file, "file"},
        {url, "url"},
        {window, "window"},
        {selection, "selection"},
        {screenRegion, "screen_region"},
        {mixed, "mixed"},
    });
}

// What one captured piece of a resource is.
enum class T4ArtifactType { file, textSnippet, url, screenshot, regionCapture, windowCapture, selection };

constexpr auto enumText(T4ArtifactType) {
    using enum T4ArtifactType;
    return std::to_array<EnumCase<T4ArtifactType>>({
        {file, "file"},
        {textSnippet, "text_snippet"},
        {url, "url"},
        {screenshot, "screenshot"},
        {regionCapture, "region_capture"},
        {windowCapture, "window_capture"},
        {selection, "selection"},
    });
}

// Hashing by the text, so a case hashes like its text.
size_t qHash(T4Strategy value, size_t seed = 0);
size_t qHash(T4SourceType value, size_t seed = 0);
size_t qHash(T4ArtifactType value, size_t seed = 0);

} // namespace ostrel
