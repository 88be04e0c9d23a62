#pragma once
// A material captured during a dictation turn, as far as the backend client reads it.

#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

// Kind and payload of a material.
struct DLMaterialType {
    enum class Kind { selectedText, screenshot, ocrText, imageFile, fileReference };

    Kind kind = Kind::selectedText;
    // selectedText only: the selected text and, optionally, where it came from.
    QString text{};
    std::optional<QString> source{};
    // screenshot, imageFile, fileReference: the file's local path.
    QString filePath{};

    static DLMaterialType selectedText(QString text, std::optional<QString> source = std::nullopt) {
        return {Kind::selectedText, std::move(text), std::move(source), {}};
    }
    static DLMaterialType of(Kind kind) { return {kind, {}, std::nullopt, {}}; }
    static DLMaterialType file(Kind kind, QString path) { return {kind, {}, std::nullopt, std::move(path)}; }

    friend bool operator==(const DLMaterialType&, const DLMaterialType&) = default;
};

struct DLMaterial {
    QUuid id{};
    double capturedAt = 0;               // seconds on the recording's time line
    std::optional<double> availableAt{}; // same time line
    DLMaterialType type{};

    friend bool operator==(const DLMaterial&, const DLMaterial&) = default;
};

} // namespace ostrel
