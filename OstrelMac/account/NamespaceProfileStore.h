#pragma once
// The local profile of one signed-in account: the name the application shows, the account's
// e-mail and the sign-in provider's name as mirrored from the signed-in user, and an optional
// avatar picture. Lives in the account's namespace folder:
//
//   profile.json          {"userID": "<UUID>", "email": ..., "providerDisplayName": ...,
//                          "customDisplayName": ..., "avatarRelativePath": "profile/avatar.png",
//                          "updatedAt": <seconds since 2001-01-01>, "schemaVersion": 1}
//   profile/avatar.<ext>  the picked picture, bytes unchanged
//
// The user's own edit (update) is written (whole and atomically) before it is published, and a
// failed save of it throws and publishes nothing. The first start's record and the changes
// mirrored from the signed-in user are published at once and written in order on the store's own
// queue, off the GUI thread; a failed write of one is ignored. A "profile.json" that cannot be read or decoded is
// renamed aside ("profile.json.corrupt-<time>") and the store starts over as at a first start;
// when even the rename fails the file is never written over. Main actor only.

#include "account/AuthModels.h"
#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;
class IdentityStateStore;
class StateFileQueue;
class StateFileWriter;
class UserDefaults;

struct NamespaceProfile {
    QString userID; // upper-case UUID text
    std::optional<QString> email;
    std::optional<QString> providerDisplayName;
    std::optional<QString> customDisplayName;
    std::optional<QString> avatarRelativePath;
    QDateTime updatedAt;
    qint64 schemaVersion = 1;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // "userID", "updatedAt" and "schemaVersion" are required; the rest may be missing or null.
    static NamespaceProfile fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);

    bool operator==(const NamespaceProfile&) const = default;
};

class NamespaceProfileStore : public ObservableObject {
    Q_OBJECT
public:
    static inline const QString legacyNameKey = QStringLiteral("account.name");
    static inline const QString legacyAvatarPathKey = QStringLiteral("account.avatarPath");
    static inline const QString legacyEmailKey = QStringLiteral("account.email");
    // The most of an avatar that is read: far above the 2 MiB a picked picture may have.
    static constexpr qint64 kMaxAvatarBytes = qint64(16) << 20;

    // Unset members fall back to the shared services.
    struct Dependencies {
        UserDefaults* userDefaults = nullptr;
        IdentityStateStore* identityStateStore = nullptr;
        Clock* clock = nullptr;
        StateFileWriter* writer = nullptr;
    };

    // `ns` must be a user namespace. `currentUser` is the signed-in user when the context is
    // built. Without a file access the namespace's own is made. Reads "profile.json"; at a first
    // start imports the legacy account defaults when they belong to this account and writes the
    // file; then mirrors the e-mail and provider name of `currentUser`.
    NamespaceProfileStore(Namespace ns, const std::optional<AuthUser>& currentUser,
                          std::shared_ptr<SandboxedFileAccess> fileAccess, Dependencies dependencies);
    NamespaceProfileStore(Namespace ns, const std::optional<AuthUser>& currentUser,
                          std::shared_ptr<SandboxedFileAccess> fileAccess = nullptr)
        : NamespaceProfileStore(std::move(ns), currentUser, std::move(fileAccess), Dependencies()) {}
    ~NamespaceProfileStore() override;

    Published<NamespaceProfile> profile{this};
    // The avatar picture as last read: null without one, or when the file is no picture or is
    // refused (a link or a FIFO in its place). Read off the GUI thread through the stored-file
    // reader, again at every change of the profile and at reloadAvatar().
    Published<QImage> avatarImage{this};

    const Namespace& ns() const { return namespace_; }
    const std::shared_ptr<SandboxedFileAccess>& fileAccess() const { return fileAccess_; }
    const QString& profileURL() const { return profileURL_; }

    // The custom name, else the provider's, else the e-mail's local part, else "".
    QString displayName() const;
    // The avatar's path inside the namespace folder; none when unset or outside the folder.
    std::optional<QString> avatarURL() const;

    // Saves the typed name (none when empty or equal to the default name) and, when given, a
    // copy of the picked picture. Throws the sandbox's or the file system's error, also when the
    // record cannot be written, and then changes nothing: the old picture and record stay.
    void update(const QString& displayName, const std::optional<QString>& avatarSourceURL = std::nullopt);
    // Reads the avatar again; avatarImage follows once the read is done.
    void reloadAvatar();

    // Waits until the writes asked for so far have ended: at quit and in tests.
    void flush() const;

    // The trimmed "full_name", else "name", of the user's metadata when it is a non-empty text.
    static std::optional<QString> providerDisplayName(const QJsonObject& userMetadata);
    // The first non-empty piece of the e-mail split at "@".
    std::optional<QString> emailLocalPart() const;

private:
    struct StagedAvatar {
        QString relative;
        QString destination;
        std::optional<QString> temporary; // none when the picked file is the stored one
        std::optional<QString> previous;
    };

    void persist(const NamespaceProfile& next);
    // Throws when the record cannot be encoded or written.
    void writeProfile(const NamespaceProfile& next);
    StagedAvatar stageAvatar(const QString& sourcePath);
    void commitAvatar(const StagedAvatar& staged);
    void syncFromUser(const std::optional<AuthUser>& user);
    void importLegacyAccountDefaultsIfNeeded(const QUuid& userID, const std::optional<AuthUser>& user);
    bool shouldImportLegacyAccountDefaults(const QUuid& userID, const std::optional<AuthUser>& user) const;

    UserDefaults& userDefaults() const;
    IdentityStateStore& identityStateStore() const;
    Clock& clock() const;
    StateFileWriter& writer() const;

    Namespace namespace_;
    Dependencies deps_;
    bool avatarReading_ = false;
    bool avatarReadAgain_ = false;
    std::shared_ptr<SandboxedFileAccess> fileAccess_;
    QString profileURL_;
    bool unreadableFileInPlace_ = false; // a bad profile.json could not be set aside
    std::unique_ptr<StateFileQueue> writeQueue_;
};

} // namespace ostrel
