#include "account/IdentityState.h"

#include "account/SandboxedFileAccess.h"
#include "account/StateFile.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/RecordCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace ostrel {

// ---- IdentityState -------------------------------------------------------------------------------

QJsonObject IdentityState::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"knownAccountIDs", knownAccountIDs).put(u"isLegacyInstall", isLegacyInstall);
    if (legacyDetectedAt) w.put(u"legacyDetectedAt", statefile::referenceSeconds(*legacyDetectedAt));
    return w.take();
}

IdentityState IdentityState::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    IdentityState state;
    state.knownAccountIDs = r.required<QList<QString>>(u"knownAccountIDs");
    state.isLegacyInstall = r.optional<bool>(u"isLegacyInstall");
    if (const auto seconds = r.optional<double>(u"legacyDetectedAt"))
        state.legacyDetectedAt = statefile::dateFromReferenceSeconds(*seconds);
    return state;
}

// ---- IdentityStateStore --------------------------------------------------------------------------

namespace {

std::optional<IdentityState> decodeFile(const QString& path) {
    const std::optional<QJsonObject> object = statefile::readObject(path);
    if (!object) return std::nullopt;
    try {
        return IdentityState::fromJson(*object);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

IdentityStateStore::IdentityStateStore(QString root, UserDefaults& userDefaults, Clock* clock)
    : identityStateURL_(root + QStringLiteral("/_system/identity-state.json")), userDefaults_(userDefaults),
      clock_(clock) {
    QDir().mkpath(root + QStringLiteral("/_system"));
    loadOrInitialize(root);
}

IdentityStateStore& IdentityStateStore::shared() {
    return ServiceRegistry::instance().resolve<IdentityStateStore>(
        [] { return std::make_shared<IdentityStateStore>(applicationSupportRoot(), UserDefaults::standard()); });
}

Clock& IdentityStateStore::clock() const { return clock_ ? *clock_ : Clock::shared(); }

IdentityState IdentityStateStore::read() const { return decodeFile(identityStateURL_).value_or(IdentityState()); }

void IdentityStateStore::write(const IdentityState& state) {
    // A file we cannot decode may still hold something worth having: keep it under another name.
    if (QFileInfo::exists(identityStateURL_) && !decodeFile(identityStateURL_)) {
        if (!statefile::setAside(identityStateURL_, clock())) return;
    }
    statefile::writeAtomically(identityStateURL_, state.toJson());
}

IdentityState IdentityStateStore::loadOrInitialize(const QString& root) {
    IdentityState state = read();
    if (state.isLegacyInstall) return state;
    const bool legacy = detectLegacyInstall(root);
    state.isLegacyInstall = legacy;
    if (legacy) state.legacyDetectedAt = clock().now();
    write(state);
    return state;
}

bool IdentityStateStore::detectLegacyInstall(const QString& root) const {
    // Hidden entries are skipped by the default filter.
    if (!QDir(root + QStringLiteral("/history")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        return true;

    const QVariantMap defaults = userDefaults_.dictionaryRepresentation();
    for (auto it = defaults.keyBegin(); it != defaults.keyEnd(); ++it)
        if (it->startsWith(QLatin1String("com.ostrel.")) && it->endsWith(QLatin1String(".historyItems.v3")))
            return true;

    if (const auto onboarded = userDefaults_.object(QStringLiteral("onboarding.completed"));
        onboarded && onboarded->typeId() == QMetaType::Bool && onboarded->toBool())
        return true;

    for (const char* key : {"account.email", "account.name", "account.isSignedIn"})
        if (userDefaults_.object(QString::fromLatin1(key))) return true;

    for (auto it = defaults.keyBegin(); it != defaults.keyEnd(); ++it)
        if (it->startsWith(QLatin1String("supabase.auth."))) return true;
    return false;
}

void IdentityStateStore::rememberAccount(const QUuid& userID) {
    IdentityState state = read();
    const QString text = uuidUpper(userID);
    if (state.knownAccountIDs.contains(text)) return;
    state.knownAccountIDs.append(text);
    write(state);
}

// ---- IdentityResolver ----------------------------------------------------------------------------

IdentityResolution IdentityResolver::resolve(const SessionState& sessionState, bool hasEverLoggedIn) const {
    switch (sessionState.kind) {
    case SessionState::Kind::authenticated:
        if (sessionState.user) return IdentityResolution::inNamespace(Namespace::user(sessionState.user->id));
        break;
    case SessionState::Kind::networkError:
        return IdentityResolution::bootstrappingFallback();
    case SessionState::Kind::missing:
        break;
    }
    return IdentityResolution::inNamespace(hasEverLoggedIn ? Namespace::signedOut() : Namespace::preLoginInstall());
}

} // namespace ostrel
