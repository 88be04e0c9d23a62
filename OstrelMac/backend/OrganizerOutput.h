#pragma once
// The organizer's reply for one memory: title, summary, tags, entities, intent, sensitivity,
// importance, promotion advice, recall phrases and the text read from the window image. It comes
// back from "/api/memory/organize" and is stored inside its packet under "organizer".
//
// Keys are the camelCase field names. Stored packets write them unconverted (the memory database
// reads "$.organizer.visualText"); a backend reply may spell the multi-word keys in snake_case,
// which KeyCoding::backend reads too.

#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

struct OrganizerOutput {
    enum class Importance { low, medium, high };
    // `private` is a C++ keyword; the stored text is still "private".
    enum class Sensitivity { normal, private_, sensitive };

    struct Entity {
        QString name{};
        QString type{}; // free text, such as a kind of entity
        double confidence = 0;

        QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
        static Entity fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
        friend bool operator==(const Entity&, const Entity&) = default;
    };

    QString title{};
    QString summary{};
    QList<QString> semanticTags{};
    QList<Entity> entities{};
    QString intent{};
    Sensitivity sensitivity = Sensitivity::normal;
    Importance importance = Importance::low;
    bool shouldPromoteToLongTerm = false; // advice only, stored as received
    QList<QString> recallPhrases{};
    std::optional<QString> visualText{};

    // Throws EncodingError for an entity confidence that is not finite.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Every key but "visualText" is required; nothing is defaulted.
    static OrganizerOutput fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const OrganizerOutput&, const OrganizerOutput&) = default;
};

constexpr auto enumText(OrganizerOutput::Importance) {
    using enum OrganizerOutput::Importance;
    return std::to_array<EnumCase<OrganizerOutput::Importance>>({{low, "low"}, {medium, "medium"}, {high, "high"}});
}

constexpr auto enumText(OrganizerOutput::Sensitivity) {
    using enum OrganizerOutput::Sensitivity;
    return std::to_array<EnumCase<OrganizerOutput::Sensitivity>>({
        {normal, "normal"},
        {private_, "private"},
        {sensitive, "sensitive"},
    });
}

} // namespace ostrel
