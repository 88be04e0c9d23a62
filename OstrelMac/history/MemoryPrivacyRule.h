#pragma once
// Rules that keep chosen turns out of the local memory. Each names one value of a packet's source
// (or its content text), a pattern and how the pattern is compared; letter case is ignored on
// both sides. The list lives in the user defaults under "settings.memoryPrivacy.rules" as the
// UTF-8 bytes of a JSON array; the program only reads it, afresh on every mirror. A list that is
// absent or fails to decode in any element applies no rule at all.

#include "backend/MemoryPacket.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <array>

namespace ostrel {

class UserDefaults;

struct MemoryPrivacyRule {
    enum class Field { app, domain, url, sourceType, content };
    enum class MatchType { contains, equals };

    static inline const QString settingsKey = QStringLiteral("settings.memoryPrivacy.rules");

    QUuid id;
    Field field = Field::app;
    QString pattern;
    MatchType matchType = MatchType::contains;
    bool enabled = true;

    // All five keys, always; "id" upper case. Either case of "id" is read; every key is required.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static MemoryPrivacyRule fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    static QByteArray encodeList(const QList<MemoryPrivacyRule>& rules);
    // Throws DecodingError for anything but an array of valid rules.
    static QList<MemoryPrivacyRule> decodeList(const QByteArray& data);

    // The stored list in its stored order, or empty. Never throws.
    static QList<MemoryPrivacyRule> loadRules();
    static QList<MemoryPrivacyRule> loadRules(const UserDefaults& defaults);

    // True when an enabled rule matches. `text` is what a content rule looks at.
    static bool isExcluded(const MemoryPacket::Source& source, const QString& text,
                           const QList<MemoryPrivacyRule>& rules);

    friend bool operator==(const MemoryPrivacyRule&, const MemoryPrivacyRule&) = default;
};

constexpr auto enumText(MemoryPrivacyRule::Field) {
    using enum MemoryPrivacyRule::Field;
    return std::to_array<EnumCase<MemoryPrivacyRule::Field>>(
        {{app, "app"}, {domain, "domain"}, {url, "url"}, {sourceType, "sourceType"}, {content, "content"}});
}

constexpr auto enumText(MemoryPrivacyRule::MatchType) {
    using enum MemoryPrivacyRule::MatchType;
    return std::to_array<EnumCase<MemoryPrivacyRule::MatchType>>({{contains, "contains"}, {equals, "equals"}});
}

} // namespace ostrel
