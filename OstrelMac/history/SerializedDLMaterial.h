#pragma once
// A material of a dictation turn as it is kept on the turn's history item.
//
//   {"materialID": "9F0C...", "capturedAt": 1.25, "kind": "screenshot", "filePath": "screenshot_2.png"}
//
// `filePath` is a file name inside the item's folder for a screenshot ("screenshot_<n>.png", n the
// material's position in the turn's list of live materials), the absolute path of the user's
// file for an image file or a file reference, and absent for selected text.

#include "backend/DLMaterial.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

struct SerializedDLMaterial {
    enum class Kind { screenshot, selectedText, imageFile, fileReference };

    std::optional<QString> materialID{}; // upper-case UUID text
    double capturedAt = 0;               // seconds from the start of the recording
    std::optional<double> availableAt{};
    Kind kind = Kind::selectedText;
    std::optional<QString> text{};   // selectedText only
    std::optional<QString> source{}; // selectedText only
    std::optional<QString> filePath{};

    // One record per live material that outlives the turn, in order; OCR text is not kept.
    static QList<SerializedDLMaterial> make(const QList<DLMaterial>& materials);

    // The live material again: a selected text with its text, or a file reference with a path;
    // screenshots, image files and empty entries give none. An id that is not a UUID gets a new one.
    std::optional<DLMaterial> restoredMaterial() const;

    // Throws EncodingError for a time that is not finite.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Requires "capturedAt" and one of the four kinds.
    static SerializedDLMaterial fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const SerializedDLMaterial&, const SerializedDLMaterial&) = default;
};

constexpr auto enumText(SerializedDLMaterial::Kind) {
    using enum SerializedDLMaterial::Kind;
    return std::to_array<EnumCase<SerializedDLMaterial::Kind>>({
        {screenshot, "screenshot"},
        {selectedText, "selectedText"},
        {imageFile, "imageFile"},
        {fileReference, "fileReference"},
    });
}

// How the delivery of a dictation's images ended. Any other stored word reads as `none`.
enum class TranscriptImageSettlement { none, failed, unconfirmed, confirmed };
constexpr auto enumText(TranscriptImageSettlement) {
    using enum TranscriptImageSettlement;
    return std::to_array<EnumCase<TranscriptImageSettlement>>({
        {none, "none"},
        {failed, "failed"},
        {unconfirmed, "unconfirmed"},
        {confirmed, "confirmed"},
    });
}

} // namespace ostrel
