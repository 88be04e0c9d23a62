#pragma once
// Whose data the application works with: one account (`user`), what was recorded before any
// account ever signed in here (`preLoginInstall`), or nobody (`signedOut`, which stores nothing).
//
//   storageIdentifier   "user-<UUID upper case>" | "pre-login-install" | "signed-out"
//   directoryName       the same for the first two; none for signedOut
//   JSON                {"kind": "user", "userID": "<UUID>"} | {"kind": "preLoginInstall"} | ...

#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

class Namespace {
public:
    enum class Kind { preLoginInstall, user, signedOut };

    static Namespace preLoginInstall() { return Namespace(Kind::preLoginInstall, {}); }
    static Namespace user(const QUuid& id) { return Namespace(Kind::user, id); }
    static Namespace signedOut() { return Namespace(Kind::signedOut, {}); }

    Kind kind() const { return kind_; }
    // The account's id for `user`.
    std::optional<QUuid> userID() const;

    QString storageIdentifier() const;
    std::optional<QString> directoryName() const;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Throws DecodingError for a missing or unknown "kind", and for "user" without a valid
    // "userID". The other kinds ignore "userID".
    static Namespace fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);

    bool operator==(const Namespace& other) const { return kind_ == other.kind_ && userID_ == other.userID_; }

private:
    Namespace(Kind kind, QUuid id) : kind_(kind), userID_(id) {}
    Kind kind_;
    QUuid userID_; // null unless kind_ is user
};

// The raw texts of the kinds: "preLoginInstall", "user", "signedOut".
constexpr auto enumText(Namespace::Kind) {
    using enum Namespace::Kind;
    return std::to_array<EnumCase<Namespace::Kind>>({
        {preLoginInstall, "preLoginInstall"},
        {user, "user"},
        {signedOut, "signedOut"},
    });
}

// Hyphenated UUID text (36 characters, either case); nullopt for anything else.
std::optional<QUuid> parseCanonicalUuid(const QString& text);

inline size_t qHash(const Namespace& ns, size_t seed = 0) {
    return qHashMulti(seed, int(ns.kind()), ns.userID().value_or(QUuid()));
}

} // namespace ostrel

template <>
struct std::hash<ostrel::Namespace> {
    size_t operator()(const ostrel::Namespace& ns) const noexcept { return ostrel::qHash(ns); }
};
