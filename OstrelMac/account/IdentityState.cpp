#include "account/IdentityState.h"

#include "account/SandboxedFileAccess.h"
#include "account/StateFile.h"
#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/RecordCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QtDebug>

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

const QString kKnownAccountIDs = QStringLiteral("knownAccountIDs");

struct DecodedFile {
    IdentityState state;
    // Account entries that are not text: skipped, and written back as they were.
    QJsonArray unreadableAccountIDs;
};

std::optional<DecodedFile> decodeFile(const QString& path, StateFileLink::Resolution& found) {
    std::optional<QJsonObject> object = statefile::readLinkedObject(path, found);
    if (!object) return std::nullopt;
    DecodedFile decoded;
    // One bad account entry must not cost the others (and with them the signed-out state).
    if (const QJsonValue ids = object->value(kKnownAccountIDs); ids.isArray()) {
        QJsonArray readable;
        for (const QJsonValue& id : ids.toArray()) (id.isString() ? readable : decoded.unreadableAccountIDs).append(id);
        if (!decoded.unreadableAccountIDs.isEmpty()) {
            qWarning("identity state: skipped %d account entries of %s that are not text",
                     int(decoded.unreadableAccountIDs.size()), qPrintable(path));
            object->insert(kKnownAccountIDs, readable);
        }
    }
    try {
        decoded.state = IdentityState::fromJson(*object);
        return decoded;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Sets an undecodable file aside (told) before replacing it; keeps the account entries that are
// not text. False when the file was not written.
bool writeStateFile(const QString& path, const IdentityState& state, const Clock& clock) {
    // A file we cannot decode may still hold something worth having: keep it under another name.
    QJsonObject json = state.toJson();
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        StateFileLink::Resolution found;
        const std::optional<DecodedFile> current = decodeFile(path, found);
        const bool refusedLink = found.kind == StateFileLink::Resolution::Kind::refused;
        if (!current) {
            // A link that is not the user's own goes aside as a link, told; nothing it leads to is
            // read or written.
            const std::optional<QString> aside =
                refusedLink ? StateFileLink::setAside(path, found, clock) : statefile::setAside(path, clock);
            if (!aside) return false;
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::stateFileSetAside,
                                    {{QStringLiteral("store"), QStringLiteral("identity-state")},
                                     {QStringLiteral("file"), QFileInfo(*aside).fileName()},
                                     {QStringLiteral("reason"),
                                      refusedLink ? QStringLiteral("link_") + StateFileLink::toString(found.refusal)
                                                  : QStringLiteral("unreadable")}});
        } else if (!current->unreadableAccountIDs.isEmpty()) {
            QJsonArray ids = json.value(kKnownAccountIDs).toArray();
            for (const QJsonValue& kept : current->unreadableAccountIDs) ids.append(kept);
            json.insert(kKnownAccountIDs, ids);
        }
    }
    return statefile::writeAtomically(path, json);
}

} // namespace

IdentityStateStore::IdentityStateStore(QString root, UserDefaults& userDefaults, Clock* clock)
    : identityStateURL_(root + QStringLiteral("/_system/identity-state.json")), userDefaults_(userDefaults),
      clock_(clock) {
    AppPaths::ensureDirectory(root + QStringLiteral("/_system"), 0700);
    loadOrInitialize(root);
}

IdentityStateStore& IdentityStateStore::shared() {
    return ServiceRegistry::instance().resolve<IdentityStateStore>(
        [] { return std::make_shared<IdentityStateStore>(applicationSupportRoot(), UserDefaults::standard()); });
}

Clock& IdentityStateStore::clock() const { return clock_ ? *clock_ : Clock::shared(); }

IdentityState IdentityStateStore::read() const {
    StateFileLink::Resolution found;
    const std::optional<DecodedFile> decoded = decodeFile(identityStateURL_, found);
    IdentityState state = decoded ? decoded->state : IdentityState();
    // The flag settled as the store was made counts before its write has landed.
    if (!state.isLegacyInstall && settled_.isLegacyInstall) {
        state.isLegacyInstall = settled_.isLegacyInstall;
        state.legacyDetectedAt = settled_.legacyDetectedAt;
    }
    return state;
}

bool IdentityStateStore::write(const IdentityState& state) { return writeStateFile(identityStateURL_, state, clock()); }

SerialQueue& IdentityStateStore::writeQueue() {
    return GlobalQueues::serial(QStringLiteral("com.ostrel.identity-state"));
}

void IdentityStateStore::flush() const {
    writeQueue().sync([] {});
}

IdentityState IdentityStateStore::loadOrInitialize(const QString& root) {
    IdentityState state = read();
    if (state.isLegacyInstall) return state;
    const bool legacy = detectLegacyInstall(root);
    state.isLegacyInstall = legacy;
    if (legacy) state.legacyDetectedAt = clock().now();
    settled_ = state;
    // Off the GUI thread, ahead of every account put on record after it.
    writeQueue().async([path = identityStateURL_, state, clock = &clock()] { writeStateFile(path, state, *clock); });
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

bool IdentityStateStore::rememberAccount(const QUuid& userID) {
    // After the writes queued before it, whichever thread asks.
    return writeQueue().sync([&] {
        IdentityState state = read();
        const QString text = uuidUpper(userID);
        if (state.knownAccountIDs.contains(text)) return true;
        state.knownAccountIDs.append(text);
        return write(state);
    });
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
