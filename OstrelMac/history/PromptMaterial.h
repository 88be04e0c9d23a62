#pragma once
// The prompt builder's records that a prompt item keeps in its folder, as far as the history
// store reads and rewrites them: a material's id and file. The prompt builder owns their full
// form; every other stored key travels unchanged.
//
//   materials.json: [{"id": "m1", "name": "notes.pdf", "filePath": "/home/u/notes.pdf", "emoji": "...", ...}]

#include "backend/T4Records.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace ostrel {

struct PromptMaterial;

// The stored form of a material card: the file's path instead of its URL.
struct CodablePromptMaterial {
    QString id{};
    std::optional<QString> filePath{};
    QJsonObject stored{}; // the other keys ("emoji", "name", "strategy", ...)

    CodablePromptMaterial() = default;
    explicit CodablePromptMaterial(const PromptMaterial& material);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Requires "id"; "filePath" is text when present.
    static CodablePromptMaterial fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    // Equal when they encode alike, whatever stored keys produced them.
    friend bool operator==(const CodablePromptMaterial& a, const CodablePromptMaterial& b) {
        return a.toJson() == b.toJson();
    }
};

// One captured prompt material, the card shown in the prompt builder.
struct PromptMaterial {
    QString id{};
    std::optional<QString> fileURL{}; // a local path
    QJsonObject stored{};

    PromptMaterial() = default;
    PromptMaterial(QString id, std::optional<QString> fileURL, QJsonObject stored = {})
        : id(std::move(id)), fileURL(std::move(fileURL)), stored(std::move(stored)) {}
    explicit PromptMaterial(const CodablePromptMaterial& stored);
    // The card of a prompt turn's resource candidate: its id, its file ("filePath"), and the rest
    // of the candidate as it came.
    explicit PromptMaterial(const T4LocalResourceCandidate& candidate);

    friend bool operator==(const PromptMaterial&, const PromptMaterial&) = default;
};

// The refine context of a prompt turn.
struct T4RefineContext {
    QString sessionId{};
    QJsonValue timeline{};
    QJsonValue availableResources{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    friend bool operator==(const T4RefineContext&, const T4RefineContext&) = default;
};

} // namespace ostrel
