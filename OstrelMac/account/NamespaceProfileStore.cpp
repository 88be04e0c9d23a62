#include "account/NamespaceProfileStore.h"

#include "account/IdentityState.h"
#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "foundation/StoreFolder.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/RecordCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

namespace ostrel {

namespace {

const QString kProfileFile = QStringLiteral("profile.json");
const QString kAvatarPrefix = QStringLiteral("profile/avatar.");
// A legacy picture path is whatever an older version (or anyone) left in the defaults: a FIFO there
// would block every start on open, a device would be read without end.
constexpr qint64 kLegacyAvatarMaxBytes = 10 * 1024 * 1024;

// Textual standard form of a file path: absolute, "." and ".." resolved, no links followed.
QString standardized(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Lower-cased extension of the file name, or "png" when it has none.
QString avatarExtension(const QString& sourcePath) {
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return QStringLiteral("png");
    return name.mid(dot + 1).toLower();
}

// Only files the store itself placed are ever deleted: "profile/avatar.<ext>" with a bare name.
bool isStoredAvatarPath(const QString& relativePath) {
    if (!relativePath.startsWith(kAvatarPrefix)) return false;
    const QString fileName = relativePath.mid(QStringLiteral("profile/").size());
    return fileName.size() > QStringLiteral("avatar.").size() && AppPaths::isBareName(fileName);
}

} // namespace

// ---- NamespaceProfile ----------------------------------------------------------------------------

QJsonObject NamespaceProfile::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"userID", userID)
        .put(u"email", email)
        .put(u"providerDisplayName", providerDisplayName)
        .put(u"customDisplayName", customDisplayName)
        .put(u"avatarRelativePath", avatarRelativePath)
        .put(u"updatedAt", statefile::referenceSeconds(updatedAt))
        .put(u"schemaVersion", schemaVersion);
    return w.take();
}

NamespaceProfile NamespaceProfile::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    NamespaceProfile p;
    p.userID = r.required<QString>(u"userID");
    p.email = r.optional<QString>(u"email");
    p.providerDisplayName = r.optional<QString>(u"providerDisplayName");
    p.customDisplayName = r.optional<QString>(u"customDisplayName");
    p.avatarRelativePath = r.optional<QString>(u"avatarRelativePath");
    p.updatedAt = statefile::dateFromReferenceSeconds(r.required<double>(u"updatedAt"));
    p.schemaVersion = r.required<qint64>(u"schemaVersion");
    return p;
}

// ---- NamespaceProfileStore -----------------------------------------------------------------------

NamespaceProfileStore::NamespaceProfileStore(Namespace ns, const std::optional<AuthUser>& currentUser,
                                             std::shared_ptr<SandboxedFileAccess> fileAccess, Dependencies dependencies)
    : namespace_(std::move(ns)), deps_(dependencies),
      writeQueue_(std::make_unique<StateFileQueue>(QStringLiteral("com.ostrel.namespace-profile"))) {
    Q_ASSERT(namespace_.kind() == Namespace::Kind::user);
    const QUuid userID = namespace_.userID().value_or(QUuid());
    fileAccess_ = fileAccess ? std::move(fileAccess) : SandboxedFileAccess::forNamespace(namespace_);
    AppPaths::ensureDirectory(fileAccess_->rootDirectory(), 0700);
    profileURL_ = fileAccess_->rootDirectory() + QLatin1Char('/') + kProfileFile;

    NamespaceProfile initial;
    initial.userID = uuidUpper(userID);
    initial.updatedAt = clock().now();
    profile.set(initial);

    const bool exists = QFileInfo(profileURL_).exists() || QFileInfo(profileURL_).isSymLink();
    std::optional<NamespaceProfile> stored;
    if (exists) {
        if (const std::optional<QJsonObject> object = statefile::readObject(profileURL_)) {
            try {
                stored = NamespaceProfile::fromJson(*object);
            } catch (const DecodingError&) {
            }
        }
    }

    if (stored) {
        if (stored->schemaVersion == 0) stored->schemaVersion = 1;
        profile.set(*stored);
    } else {
        // A file we cannot use is kept under another name, never written over.
        if (exists && !statefile::setAside(profileURL_, clock())) unreadableFileInPlace_ = true;
        importLegacyAccountDefaultsIfNeeded(userID, currentUser);
        persist(profile.get());
    }
    syncFromUser(currentUser);
    profile.subscribe(this, [this](const NamespaceProfile&) { reloadAvatar(); });
    reloadAvatar();
}

NamespaceProfileStore::~NamespaceProfileStore() {
    writeQueue_.reset(); // runs the pending writes first
}

void NamespaceProfileStore::flush() const { writeQueue_->flush(); }

void NamespaceProfileStore::reloadAvatar() {
    assertMainThread();
    // One read at a time; asked again meanwhile, one more after it, so a drawing at every
    // change neither piles reads up nor keeps a finished one from showing.
    if (avatarReading_) {
        avatarReadAgain_ = true;
        return;
    }
    const std::optional<QString> path = avatarURL();
    auto main = Executor::main();
    if (!path || !main) {
        avatarImage.set(QImage());
        return;
    }
    avatarReading_ = true;
    GlobalQueues::utility().async([main, path = *path, self = QPointer<NamespaceProfileStore>(this)] {
        const RegularFileReader::Result file = readStoredFile(path, QStringLiteral("profile"), kMaxAvatarBytes);
        QImage image = file.ok() ? QImage::fromData(file.bytes) : QImage();
        main->post([self, image = std::move(image)] {
            if (!self) return;
            self->avatarReading_ = false;
            self->avatarImage.set(image);
            if (std::exchange(self->avatarReadAgain_, false)) self->reloadAvatar();
        });
    });
}

UserDefaults& NamespaceProfileStore::userDefaults() const {
    return deps_.userDefaults ? *deps_.userDefaults : UserDefaults::standard();
}
IdentityStateStore& NamespaceProfileStore::identityStateStore() const {
    return deps_.identityStateStore ? *deps_.identityStateStore : IdentityStateStore::shared();
}
Clock& NamespaceProfileStore::clock() const { return deps_.clock ? *deps_.clock : Clock::shared(); }
StateFileWriter& NamespaceProfileStore::writer() const {
    return deps_.writer ? *deps_.writer : StateFileWriter::shared();
}

QString NamespaceProfileStore::displayName() const {
    const NamespaceProfile& p = profile.get();
    if (auto custom = trimmedNonEmpty(p.customDisplayName)) return *custom;
    if (auto provider = trimmedNonEmpty(p.providerDisplayName)) return *provider;
    if (auto local = emailLocalPart()) return *local;
    return QString();
}

std::optional<QString> NamespaceProfileStore::avatarURL() const {
    const std::optional<QString> relative = trimmedNonEmpty(profile->avatarRelativePath);
    if (!relative) return std::nullopt;
    try {
        return fileAccess_->url(*relative);
    } catch (const SandboxedFileAccessError&) {
        return std::nullopt;
    }
}

std::optional<QString> NamespaceProfileStore::emailLocalPart() const {
    const std::optional<QString> email = trimmedNonEmpty(profile->email);
    if (!email) return std::nullopt;
    const QStringList pieces = email->split(QLatin1Char('@'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    return pieces.first();
}

std::optional<QString> NamespaceProfileStore::providerDisplayName(const QJsonObject& userMetadata) {
    for (const QString& key : {QStringLiteral("full_name"), QStringLiteral("name")}) {
        const QJsonValue value = userMetadata.value(key);
        if (!value.isString()) continue;
        if (auto name = trimmedNonEmpty(value.toString())) return name;
    }
    return std::nullopt;
}

void NamespaceProfileStore::update(const QString& displayName, const std::optional<QString>& avatarSourceURL) {
    NamespaceProfile next = profile.get();

    const std::optional<QString> typed = trimmedNonEmpty(displayName);
    std::optional<QString> defaultName = trimmedNonEmpty(next.providerDisplayName);
    if (!defaultName) defaultName = emailLocalPart();
    next.customDisplayName = (!typed || typed == defaultName) ? std::nullopt : typed;

    // The new picture waits under a temporary name until the profile naming it is on disk, so a
    // failed save keeps the old picture and the old profile together.
    std::optional<StagedAvatar> staged;
    if (avatarSourceURL) {
        staged = stageAvatar(*avatarSourceURL);
        next.avatarRelativePath = staged->relative;
    }

    next.updatedAt = clock().now();
    const NamespaceProfile before = profile.get();
    try {
        writeProfile(next);
    } catch (...) {
        if (staged && staged->temporary) QFile::remove(*staged->temporary);
        throw;
    }
    if (staged) {
        try {
            commitAvatar(*staged);
        } catch (...) {
            try {
                writeProfile(before);
            } catch (const Error&) {
                // The record names a picture that is not there; it shows the initial instead.
            }
            throw;
        }
    }
    profile.set(next);
}

NamespaceProfileStore::StagedAvatar NamespaceProfileStore::stageAvatar(const QString& sourcePath) {
    const QString fileName = QStringLiteral("avatar.") + avatarExtension(sourcePath);
    if (!AppPaths::isBareName(fileName))
        throw SandboxedFileAccessError(SandboxedFileAccessError::Case::pathEscapesSandbox);
    StagedAvatar staged;
    staged.relative = QStringLiteral("profile/") + fileName;
    staged.destination = fileAccess_->url(staged.relative);

    // What was stored before; deleted once the new one is in place, only when it is one of our own
    // avatar files.
    if (auto stored = trimmedNonEmpty(profile->avatarRelativePath); stored && isStoredAvatarPath(*stored))
        staged.previous = avatarURL();

    const QString folder = QFileInfo(staged.destination).absolutePath();
    if (!ensureStoreFolder(folder, QStringLiteral("profile")))
        throw FileSystemError(folder, QStringLiteral("could not create the folder"));

    if (standardized(sourcePath) != standardized(staged.destination)) {
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly)) throw FileSystemError(sourcePath, source.errorString());
        const QByteArray bytes = source.readAll();
        if (source.error() != QFileDevice::NoError) throw FileSystemError(sourcePath, source.errorString());
        // A dot name is never an avatar the store would pick up or delete.
        const QString temporary = folder + QStringLiteral("/.") + fileName + QStringLiteral(".saving");
        writer().writeAtomically(temporary, bytes);
        staged.temporary = temporary;
    }
    return staged;
}

void NamespaceProfileStore::commitAvatar(const StagedAvatar& staged) {
    if (staged.temporary) {
        if (QFileInfo::exists(staged.destination) && !QFile::remove(staged.destination)) {
            QFile::remove(*staged.temporary);
            throw FileSystemError(staged.destination, QStringLiteral("could not replace the picture"));
        }
        if (!QFile::rename(*staged.temporary, staged.destination)) {
            QFile::remove(*staged.temporary);
            throw FileSystemError(staged.destination, QStringLiteral("could not move the picture into place"));
        }
    }
    if (staged.previous && standardized(*staged.previous) != standardized(staged.destination))
        QFile::remove(*staged.previous);
}

void NamespaceProfileStore::writeProfile(const NamespaceProfile& next) {
    const QByteArray bytes = QJsonDocument(next.toJson()).toJson(QJsonDocument::Compact);
    if (unreadableFileInPlace_) return;
    // An older record still queued would land over this one.
    flush();
    writer().writeAtomically(profileURL_, bytes);
}

void NamespaceProfileStore::persist(const NamespaceProfile& next) {
    QByteArray bytes;
    try {
        bytes = QJsonDocument(next.toJson()).toJson(QJsonDocument::Compact);
    } catch (const EncodingError&) {
        return;
    }
    if (!unreadableFileInPlace_) {
        // The writer is kept by the job: a write queued at the end outlives the services.
        std::shared_ptr<StateFileWriter> owned = deps_.writer ? nullptr : StateFileWriter::sharedOwned();
        StateFileWriter* writer = deps_.writer ? deps_.writer : owned.get();
        writeQueue_->async([path = profileURL_, bytes, writer, owned] {
            try {
                writer->writeAtomically(path, bytes);
            } catch (const Error&) {
                // Memory and file differ until the next write succeeds.
            }
        });
    }
    profile.set(next);
}

void NamespaceProfileStore::syncFromUser(const std::optional<AuthUser>& user) {
    if (!user || user->id != namespace_.userID()) return;
    NamespaceProfile next = profile.get();
    bool changed = false;
    if (user->email != next.email) {
        next.email = user->email;
        changed = true;
    }
    const std::optional<QString> provider = providerDisplayName(user->userMetadata);
    if (provider != next.providerDisplayName) {
        next.providerDisplayName = provider;
        changed = true;
    }
    if (!changed) return;
    next.updatedAt = clock().now();
    persist(next);
}

bool NamespaceProfileStore::shouldImportLegacyAccountDefaults(const QUuid& userID,
                                                              const std::optional<AuthUser>& user) const {
    const IdentityState state = identityStateStore().read();
    const QSet<QString> known(state.knownAccountIDs.begin(), state.knownAccountIDs.end());
    if (known.size() == 1) return *known.begin() == uuidUpper(userID);
    if (!known.isEmpty()) return false;

    const std::optional<QString> legacyEmail = trimmedNonEmpty(userDefaults().stringForKey(legacyEmailKey));
    if (!legacyEmail || !user) return false;
    const std::optional<QString> userEmail = trimmedNonEmpty(user->email);
    return userEmail && legacyEmail->compare(*userEmail, Qt::CaseInsensitive) == 0;
}

void NamespaceProfileStore::importLegacyAccountDefaultsIfNeeded(const QUuid& userID,
                                                                const std::optional<AuthUser>& user) {
    if (!shouldImportLegacyAccountDefaults(userID, user)) return;
    const std::optional<QString> name = trimmedNonEmpty(userDefaults().stringForKey(legacyNameKey));
    const std::optional<QString> picture = trimmedNonEmpty(userDefaults().stringForKey(legacyAvatarPathKey));
    if (!name && !picture) return;

    NamespaceProfile next = profile.get();
    next.customDisplayName = name;
    const QFileInfo pictureInfo(picture.value_or(QString()));
    if (picture && QDir::isAbsolutePath(*picture) && pictureInfo.isFile() &&
        pictureInfo.size() <= kLegacyAvatarMaxBytes) {
        try {
            const StagedAvatar staged = stageAvatar(*picture);
            commitAvatar(staged);
            next.avatarRelativePath = staged.relative;
        } catch (const std::exception&) {
            next.avatarRelativePath.reset();
        }
    }
    next.updatedAt = clock().now();
    profile.set(next);
}

} // namespace ostrel
