#pragma once
// The local memory of one finished Quick Answer or dictation turn, stored whole as JSON in the
// recent-memory database.
//
// Keys are declared snake_case, field by field, and match as they stand; the nested organizer
// output keeps its camelCase keys. Dates are ISO 8601 in UTC with whole seconds and a "Z"
// ("2026-12-16T21:34:44Z"), for writing and reading alike, so a fraction of a second does not
// survive a round trip. Absent optionals are left out; a missing key or a null reads as absent;
// nothing is defaulted and unknown keys are ignored.

#include "backend/OrganizerOutput.h"
#include "runtime/json/EnumText.h"
#include "transport/BackendCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

struct MemoryPacket {
    enum class MemoryLayer { now, candidateLongTerm, longTerm };
    enum class OrganizerStatus { pending, done, failed };
    enum class MCPVisibility { visible, hidden };
    enum class Status { active, deleted };

    struct Source {
        enum class Kind { quickAnswer, dictaline };

        Kind type = Kind::quickAnswer;
        std::optional<QString> app{};
        std::optional<QString> domain{}; // host of the page
        std::optional<QString> title{};
        std::optional<QString> url{};

        QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
        static Source fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
        friend bool operator==(const Source&, const Source&) = default;
    };

    struct Content {
        QString userQuestion{};
        std::optional<QString> refinedQuestion{};
        QString answerSummary{};
        std::optional<QString> evidenceText{};

        QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
        static Content fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
        friend bool operator==(const Content&, const Content&) = default;
    };

    struct Evidence {
        struct Item {
            enum class Kind { selectedText, manualScreenshot, gazeFrame, activeWindowFrame, reference };
            enum class Provenance { selectedText, manualScreenshot, windowFrame, frameNotPersisted };

            struct GazePoint {
                double x = 0;
                double y = 0;

                // Throws EncodingError for a coordinate that is not finite.
                QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
                static GazePoint fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
                friend bool operator==(const GazePoint&, const GazePoint&) = default;
            };

            std::optional<QString> id{}; // the material's identifier
            Kind kind = Kind::selectedText;
            std::optional<QString> label{};
            std::optional<QString> text{};
            std::optional<QString> imageRef{};
            std::optional<GazePoint> gazePoint{};
            std::optional<Provenance> provenance{};
            std::optional<QString> sourceTitle{};
            std::optional<QString> sourceURL{};
            bool isUsed = false;

            QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
            static Item fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
            friend bool operator==(const Item&, const Item&) = default;
        };

        QList<QString> usedMaterialIDs{};
        QList<Item> items{}; // in the turn's order

        QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
        static Evidence fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
        friend bool operator==(const Evidence&, const Evidence&) = default;
    };

    qint64 schemaVersion = 0;
    QString memoryID{};
    QString historyItemID{};
    QDateTime createdAt{};
    std::optional<QDateTime> expiresAt{};
    MemoryLayer memoryLayer = MemoryLayer::now;
    Source source{};
    Content content{};
    Evidence evidence{};
    std::optional<OrganizerOutput> organizer{}; // present once an organize step succeeded
    QList<QString> systemTags{};
    std::optional<QString> backendMemoryID{};
    OrganizerStatus organizerStatus = OrganizerStatus::pending;
    MCPVisibility mcpVisibility = MCPVisibility::visible;
    Status status = Status::active;

    // The packet's identity in lists and selections.
    const QString& id() const { return memoryID; }

    // The memory page's source group: "youtube", "pdf", "wikipedia", the domain itself, else
    // "dicta_line" or "other" by the kind of turn. Address and application play no part.
    QString sourceGroupKey() const;
    // Normalised semantic tags (not "content:" ones) and the hosts of "domain:" system tags,
    // without repeats, in first-seen order.
    QList<QString> groupingTags() const;

    // Throws EncodingError for a non-finite gaze coordinate or an invalid date.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Throws DecodingError naming the first bad value; the packet fails as a whole.
    static MemoryPacket fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const MemoryPacket&, const MemoryPacket&) = default;
};

// Trims the tag, turns "_" and spaces into "-", folds runs of "-", lower-cases it and appends
// it when it is not empty and not yet seen.
void appendNormalizedTag(const QString& tag, QSet<QString>& seen, QList<QString>& tags);

// The date form of packet JSON: "2026-12-16T21:34:44Z" (the fraction of a second is dropped).
QString memoryPacketDateText(const QDateTime& date);
// Reads that form back: full date, "T", whole-second time, then "Z" or an offset ("+02:00",
// "+0200"); a fraction of a second, a missing zone or an impossible date gives nullopt.
std::optional<QDateTime> parseMemoryPacketDate(QStringView text);

constexpr auto enumText(MemoryPacket::MemoryLayer) {
    using enum MemoryPacket::MemoryLayer;
    return std::to_array<EnumCase<MemoryPacket::MemoryLayer>>({
        {now, "now"},
        {candidateLongTerm, "candidate_long_term"},
        {longTerm, "long_term"},
    });
}

constexpr auto enumText(MemoryPacket::OrganizerStatus) {
    using enum MemoryPacket::OrganizerStatus;
    return std::to_array<EnumCase<MemoryPacket::OrganizerStatus>>({
        {pending, "pending"},
        {done, "done"},
        {failed, "failed"},
    });
}

constexpr auto enumText(MemoryPacket::MCPVisibility) {
    using enum MemoryPacket::MCPVisibility;
    return std::to_array<EnumCase<MemoryPacket::MCPVisibility>>({{visible, "visible"}, {hidden, "hidden"}});
}

constexpr auto enumText(MemoryPacket::Status) {
    using enum MemoryPacket::Status;
    return std::to_array<EnumCase<MemoryPacket::Status>>({{active, "active"}, {deleted, "deleted"}});
}

constexpr auto enumText(MemoryPacket::Source::Kind) {
    using enum MemoryPacket::Source::Kind;
    return std::to_array<EnumCase<MemoryPacket::Source::Kind>>({
        {quickAnswer, "quick_answer"},
        {dictaline, "dicta_line"},
    });
}

constexpr auto enumText(MemoryPacket::Evidence::Item::Kind) {
    using enum MemoryPacket::Evidence::Item::Kind;
    return std::to_array<EnumCase<MemoryPacket::Evidence::Item::Kind>>({
        {selectedText, "selected_text"},
        {manualScreenshot, "manual_screenshot"},
        {gazeFrame, "gaze_frame"},
        {activeWindowFrame, "active_window_frame"},
        {reference, "reference"},
    });
}

constexpr auto enumText(MemoryPacket::Evidence::Item::Provenance) {
    using enum MemoryPacket::Evidence::Item::Provenance;
    return std::to_array<EnumCase<MemoryPacket::Evidence::Item::Provenance>>({
        {selectedText, "selected_text"},
        {manualScreenshot, "manual_screenshot"},
        {windowFrame, "window_frame"},
        {frameNotPersisted, "frame_not_persisted"},
    });
}

} // namespace ostrel
