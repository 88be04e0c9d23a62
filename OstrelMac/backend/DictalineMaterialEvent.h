#pragma once
// The material event sent to "/api/dictaline/materials" and the backend's analysis of it.
// Every record declares its coding keys; history items and replay snapshots store them unconverted.

#include "backend/DictalineContext.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

enum class DictalineMaterialEventType { selectedText, clipboardText, ocrText };
constexpr auto enumText(DictalineMaterialEventType) {
    using enum DictalineMaterialEventType;
    return std::to_array<EnumCase<DictalineMaterialEventType>>({
        {selectedText, "selected_text"},
        {clipboardText, "clipboard_text"},
        {ocrText, "ocr_text"},
    });
}

// Statistics of one text.
struct DictalineSelectedTextPayloadMetadata {
    qint64 characterCount = 0;    // user-perceived characters; CR LF counts once
    qint64 lineCount = 0;         // pieces between newline characters; 0 for the empty text
    qint64 nonEmptyLineCount = 0; // pieces that are not blank

    // Each newline character (LF, VT, FF, CR, NEL, LS, PS) is one separator, so CR LF leaves an
    // empty piece between its two halves.
    static DictalineSelectedTextPayloadMetadata statistics(const QString& text);

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineSelectedTextPayloadMetadata fromJson(const QJsonObject& object,
                                                         KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineSelectedTextPayloadMetadata&,
                           const DictalineSelectedTextPayloadMetadata&) = default;
};

struct DictalineSelectedTextPayload {
    QString text{};
    DictalineSelectedTextPayloadMetadata metadata{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineSelectedTextPayload fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineSelectedTextPayload&, const DictalineSelectedTextPayload&) = default;
};

struct DictalineMaterialEventPayload {
    std::optional<QString> text{};
    std::optional<DictalineSelectedTextPayloadMetadata> metadata{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineMaterialEventPayload fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineMaterialEventPayload&, const DictalineMaterialEventPayload&) = default;
};

struct DictalineMaterialEventSource {
    std::optional<QString> appName{};
    std::optional<QString> bundleID{};
    std::optional<QString> windowTitle{};
    std::optional<QString> windowKey{};
    std::optional<QString> captureMethod{}; // "apple_vision_ocr" for recognised screenshot text

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineMaterialEventSource fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineMaterialEventSource&, const DictalineMaterialEventSource&) = default;
};

struct DictalineMaterialEventRequest {
    QString sessionID{};
    QString materialID{};
    DictalineMaterialEventType type = DictalineMaterialEventType::selectedText; // travels as "material_type"
    std::optional<DictalineMaterialEventSource> source{};
    QString capturedAt{}; // ISO 8601 UTC with fractional seconds
    std::optional<double> capturedAtOffsetSec{};
    std::optional<double> availableAtOffsetSec{};
    std::optional<QString> sourceImageMaterialID{};
    std::optional<double> ocrStartedAtOffsetSec{};
    std::optional<double> ocrCompletedAtOffsetSec{};
    // Local only: never encoded; decoding rebuilds it from payload.
    std::optional<DictalineSelectedTextPayload> selectedText{};
    std::optional<DictalineMaterialEventPayload> payload{};
    std::optional<DictalineContext> context{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineMaterialEventRequest fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineMaterialEventRequest&, const DictalineMaterialEventRequest&) = default;
};

// The order material events are sent and replayed in: by capture offset, else availability
// offset, events with neither last; equal keys by material id. Stable.
void sortInReplayOrder(QList<DictalineMaterialEventRequest>& events);

struct DictalineMaterialSemantic {
    std::optional<QString> materialKind{};
    std::optional<QString> language{};
    std::optional<QString> displayLabel{};
    std::optional<QString> oneLineSummary{};
    std::optional<QList<QString>> keyTerms{};
    std::optional<QList<QString>> entities{};
    std::optional<QList<QString>> tags{};
    std::optional<QString> renderAs{};
    std::optional<QString> compositionHint{};
    std::optional<double> confidence{};
    std::optional<QString> source{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineMaterialSemantic fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineMaterialSemantic&, const DictalineMaterialSemantic&) = default;
};

// The reply's data. Every field optional; "material_type" is any string here.
struct DictalineMaterialEventResponse {
    std::optional<QString> sessionID{};
    std::optional<QString> materialID{};
    std::optional<QString> materialType{};
    std::optional<QString> status{}; // a material counts as processed only for "processed"
    std::optional<QString> summary{};
    std::optional<QList<QString>> vocabulary{};
    std::optional<QList<QString>> entities{};
    std::optional<QList<QString>> tags{};
    std::optional<DictalineMaterialSemantic> semantic{};
    std::optional<QString> reason{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineMaterialEventResponse fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineMaterialEventResponse&, const DictalineMaterialEventResponse&) = default;
};

} // namespace ostrel
