#pragma once
// The dictation context records a history item keeps, as far as the history store reads and
// builds them. The dictation code owns their full form; here every stored key travels unchanged
// (`stored`), so a load and a save keep what this build does not read.
//
//   snapshot: {"schemaVersion": 1, "materialEvents": [{"sessionID": "...", ...}], "activeMaterialIDs": [...],
//              "recentSpeechContext": [...], "context": {...}, "usesMaterialAwareDictaline": true}
//   envelope: {"schemaVersion": 1, "source": "live_transcript", "sessionID": "...", "createdAt": 788918400,
//              "context": {...}, "activeMaterialIDs": [...], "materialDescriptors": [], ...}

#include "backend/DLMaterial.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineMaterialEvent.h"
#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

// What a dictation request needs to be replayed on retry.
// Each id trimmed of white space and line breaks; blanks and repeats (letter case counts) dropped,
// the first occurrence kept.
QList<QString> uniqueTrimmedStrings(const QList<QString>& strings);

struct DictalineReplaySnapshot {
    QJsonObject stored{};

    // The session of the first material event; absent without events.
    std::optional<QString> firstMaterialEventSessionID() const;
    // Typed reads of what a retry replays. A stored event or context this build cannot read is
    // left out rather than failing the replay.
    QList<DictalineMaterialEventRequest> materialEvents() const;
    QList<QString> activeMaterialIDs() const;
    std::optional<DictalineContext> context() const;
    std::optional<bool> usesMaterialAwareDictaline() const;

    QJsonObject toJson(KeyCoding = KeyCoding::plain) const { return stored; }
    // Throws DecodingError when "materialEvents" is present but not a list of objects whose
    // "sessionID" is text. The active material ids are normalised with uniqueTrimmedStrings.
    static DictalineReplaySnapshot fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    // Equal when they encode alike, whatever stored keys produced them.
    friend bool operator==(const DictalineReplaySnapshot& a, const DictalineReplaySnapshot& b) {
        return a.toJson() == b.toJson();
    }
};

// The envelope's summary of one material of the turn; the text itself is not carried.
struct DictalineMaterialDescriptor {
    enum class Kind { screenshot, selectedText, ocrText, imageFile, documentFile };

    QString materialID;
    Kind kind = Kind::selectedText;
    double capturedAtOffsetSec = 0;
    std::optional<double> availableAtOffsetSec;
    std::optional<QString> sourceImageMaterialID; // recognised text: the screenshot it was read from
    std::optional<QString> source;                // text materials: their capture source label

    static DictalineMaterialDescriptor from(const DLMaterial& material);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Requires the id, a known kind and the capture offset.
    static DictalineMaterialDescriptor fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const DictalineMaterialDescriptor&, const DictalineMaterialDescriptor&) = default;
};

constexpr auto enumText(DictalineMaterialDescriptor::Kind) {
    using enum DictalineMaterialDescriptor::Kind;
    return std::to_array<EnumCase<DictalineMaterialDescriptor::Kind>>({{screenshot, "screenshot"},
                                                                       {selectedText, "selected_text"},
                                                                       {ocrText, "ocr_text"},
                                                                       {imageFile, "image_file"},
                                                                       {documentFile, "document_file"}});
}

// What a transcript request held, as far as its envelope tells it.
struct DictalineEnvelopeRequest {
    QString sessionID;
    std::optional<QDateTime> startedAt;
    std::optional<DictalineContext> context;
    QList<QString> activeMaterialIDs;
    QList<DLMaterial> materials;
    std::optional<QList<DictalineRecentSpeechContext>> recentSpeechContext;
    bool usesMaterialAwareDictaline = true; // the frozen value, else the setting
};

struct DictalineContextEnvelope {
    enum class Source { liveTranscript, retryReplay, historyMemory };

    qint64 schemaVersion = 1;
    Source source = Source::liveTranscript;
    std::optional<QString> sessionID{};
    std::optional<QDateTime> createdAt{};
    std::optional<QDateTime> capturedAt{};
    QJsonObject stored{}; // every key, the ones above included

    DictalineContextEnvelope() = default;
    // The live-transcript envelope of a replayed request: the session of its first material
    // event, made `now`, with the snapshot's context, active materials, recent speech and
    // material-awareness flag, and no material descriptors.
    DictalineContextEnvelope(const DictalineReplaySnapshot& replaySnapshot, const QDateTime& now);
    // The live-transcript envelope of a request, made `now`: one descriptor per material in
    // order, the other lists as the request held them. Absent when the turn had no context at
    // all (no application context, active ids, recent speech or materials).
    static std::optional<DictalineContextEnvelope> fromRequest(const DictalineEnvelopeRequest& request,
                                                               const QDateTime& now);

    // The descriptors as stored; unreadable ones fail the envelope when it is read.
    QList<DictalineMaterialDescriptor> materialDescriptors() const;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Requires "source" (one of its three texts); an absent "schemaVersion" reads as 1. Throws
    // DecodingError for a material descriptor without id, offset or a known kind.
    static DictalineContextEnvelope fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    // Equal when they encode alike, whatever stored keys produced them.
    friend bool operator==(const DictalineContextEnvelope& a, const DictalineContextEnvelope& b) {
        return a.toJson() == b.toJson();
    }
};

constexpr auto enumText(DictalineContextEnvelope::Source) {
    using enum DictalineContextEnvelope::Source;
    return std::to_array<EnumCase<DictalineContextEnvelope::Source>>({
        {liveTranscript, "live_transcript"},
        {retryReplay, "retry_replay"},
        {historyMemory, "history_memory"},
    });
}

} // namespace ostrel
