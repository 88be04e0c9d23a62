#pragma once
// The body of "/api/memory/organize": one memory packet as the organizer sees it. Only encoded.
//
// Keys are declared snake_case and pass the backend's key conversion unchanged; the nested source
// and evidence keep the packet's JSON form. Local file addresses never leave the machine.

#include "backend/MemoryPacket.h"
#include "transport/BackendCoding.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

struct MemoryOrganizerRequest {
    struct Content {
        QString userQuestion{};
        std::optional<QString> refinedQuestion{};
        QString answer{}; // the packet's answer summary
        MemoryPacket::Evidence evidence{};

        QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    };

    struct Event {
        qint64 schemaVersion = 0;
        QString historyItemID{};
        QString createdAt{}; // "2026-12-16T21:34:44.123Z"
        QString locale{};    // "en_US"
        MemoryPacket::Source source{};
        Content content{};
        std::optional<QString> windowImageBase64{};

        QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    };

    Event event{};

    MemoryOrganizerRequest() = default;
    // Never fails. A "file://" address (exact letter case) of the source or of an evidence item is
    // left out; the packet's evidence text is not sent.
    MemoryOrganizerRequest(const MemoryPacket& packet, QString locale, std::optional<QString> windowImageBase64);

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
};

} // namespace ostrel
