#pragma once
// A material captured during a dictation turn: what was captured, and when on the recording's
// time line.

#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

// Kind and payload of a material. Equality compares the kind and every payload field.
struct DLMaterialType {
    enum class Kind { selectedText, screenshot, ocrText, imageFile, fileReference };

    Kind kind = Kind::selectedText;
    // selectedText and ocrText: the text and, optionally, where it came from.
    QString text{};
    std::optional<QString> source{};
    // screenshot, imageFile, fileReference: the file's local path.
    QString filePath{};
    // ocrText: the id string of the image material the text was read from.
    QString sourceImageMaterialID{};

    static DLMaterialType selectedText(QString text, std::optional<QString> source = std::nullopt) {
        return {Kind::selectedText, std::move(text), std::move(source), {}, {}};
    }
    static DLMaterialType ocrText(QString text, QString sourceImageMaterialID,
                                  std::optional<QString> source = std::nullopt) {
        return {Kind::ocrText, std::move(text), std::move(source), {}, std::move(sourceImageMaterialID)};
    }
    static DLMaterialType of(Kind kind) { return {kind, {}, std::nullopt, {}, {}}; }
    static DLMaterialType file(Kind kind, QString path) { return {kind, {}, std::nullopt, std::move(path), {}}; }
    static DLMaterialType screenshot(QString path) { return file(Kind::screenshot, std::move(path)); }
    static DLMaterialType imageFile(QString path) { return file(Kind::imageFile, std::move(path)); }
    static DLMaterialType fileReference(QString path) { return file(Kind::fileReference, std::move(path)); }

    friend bool operator==(const DLMaterialType&, const DLMaterialType&) = default;
};

struct DLMaterial {
    QUuid id{};
    double capturedAt = 0;               // seconds from the recording's start, never negative
    std::optional<double> availableAt{}; // same time line, never negative
    DLMaterialType type{};

    friend bool operator==(const DLMaterial&, const DLMaterial&) = default;
};

} // namespace ostrel
