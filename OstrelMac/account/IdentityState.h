#pragma once
// Which accounts have used this installation, whether it carries data from before namespaces
// existed, and the namespace the current sign-in state resolves to.
//
// The state is one file, <root>/_system/identity-state.json:
//   {"knownAccountIDs": ["<UUID upper case>", ...], "isLegacyInstall": true, "legacyDetectedAt": 7.1e8}
// re-read on every call. A file that cannot be decoded reads as the default state and is set
// aside ("identity-state.json.corrupt-<time>") before anything is written in its place.
// Main actor only.

#include "account/Namespace.h"
#include "account/SessionState.h"
#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace ostrel {

class Clock;
class SerialQueue;
class UserDefaults;

struct IdentityState {
    QStringList knownAccountIDs;
    std::optional<bool> isLegacyInstall;
    std::optional<QDateTime> legacyDetectedAt;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // "knownAccountIDs" (strings) is required; the other two are optional.
    static IdentityState fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);

    bool operator==(const IdentityState&) const = default;
};

class IdentityStateStore {
public:
    // Makes "_system" under the root (a failure is ignored), then settles the legacy flag.
    IdentityStateStore(QString root, UserDefaults& userDefaults, Clock* clock = nullptr);

    // Rooted at applicationSupportRoot() with the standard user defaults; made on first use.
    static IdentityStateStore& shared();

    QString identityStateURL() const { return identityStateURL_; }

    // The stored state; the default one when the file is missing or undecodable. Never writes.
    IdentityState read() const;
    // read(), and when the legacy flag is absent: runs the legacy check, records its answer
    // (and the time, when it found a legacy install), which read() gives from then on, and queues
    // the file's write. Only as the store is made.
    IdentityState loadOrInitialize(const QString& root);
    // True when the root's "history" folder lists a visible entry, or the user defaults hold
    // traces of a version before namespaces.
    bool detectLegacyInstall(const QString& root) const;
    // Adds the account to knownAccountIDs (upper-case UUID text) unless it is there already, on
    // writeQueue() after what was queued before: a caller off it waits. False when the file could
    // not be written.
    bool rememberAccount(const QUuid& userID);
    // The queue the file is written on, one for the process.
    static SerialQueue& writeQueue();
    // Waits until the writes queued so far have ended: in tests.
    void flush() const;
    // Whether any account has ever signed in here.
    bool hasEverLoggedIn() const { return !read().knownAccountIDs.isEmpty(); }

private:
    bool write(const IdentityState& state);
    Clock& clock() const;

    QString identityStateURL_;
    UserDefaults& userDefaults_;
    Clock* clock_;
    IdentityState settled_; // its legacy flag, once loadOrInitialize decided it
};

// Where the current sign-in state puts the application.
struct IdentityResolution {
    enum class Kind { namespace_, bootstrappingFallback };

    Kind kind = Kind::bootstrappingFallback;
    std::optional<Namespace> ns;

    static IdentityResolution inNamespace(Namespace ns) { return {Kind::namespace_, std::move(ns)}; }
    static IdentityResolution bootstrappingFallback() { return {}; }

    bool operator==(const IdentityResolution&) const = default;
};

struct IdentityResolver {
    // Signed in: the user's namespace. A passing failure: leave the namespace open. No session:
    // signedOut once an account has ever signed in here, else preLoginInstall.
    IdentityResolution resolve(const SessionState& sessionState, bool hasEverLoggedIn) const;
};

} // namespace ostrel
