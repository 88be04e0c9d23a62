#include "account/DomainProfileStore.h"

#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "runtime/json/RecordCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace ostrel {

QJsonObject UserDomainProfile::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"summary", summary)
        .put(u"keyTerms", keyTerms)
        .put(u"primaryLanguage", primaryLanguage)
        .put(u"updatedAt", statefile::referenceSeconds(updatedAt))
        .put(u"schemaVersion", schemaVersion);
    return w.take();
}

UserDomainProfile UserDomainProfile::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    UserDomainProfile p;
    p.summary = r.required<QString>(u"summary");
    p.keyTerms = r.required<QList<QString>>(u"keyTerms");
    p.primaryLanguage = r.optional<QString>(u"primaryLanguage");
    p.updatedAt = statefile::dateFromReferenceSeconds(r.required<double>(u"updatedAt"));
    p.schemaVersion = r.required<qint64>(u"schemaVersion");
    return p;
}

DomainProfileStore::DomainProfileStore(Namespace ns, std::shared_ptr<SandboxedFileAccess> fileAccess,
                                       Dependencies dependencies)
    : namespace_(std::move(ns)), deps_(dependencies) {
    Q_ASSERT(namespace_.kind() == Namespace::Kind::user);
    fileAccess_ = fileAccess ? std::move(fileAccess) : SandboxedFileAccess::forNamespace(namespace_);
    AppPaths::ensureDirectory(fileAccess_->rootDirectory(), 0700);
    profileURL_ = fileAccess_->rootDirectory() + QStringLiteral("/domain-profile.json");

    UserDomainProfile initial;
    initial.updatedAt = clock().now();
    if (QFileInfo(profileURL_).exists()) {
        bool decoded = false;
        if (const std::optional<QJsonObject> object = statefile::readObject(profileURL_)) {
            try {
                initial = UserDomainProfile::fromJson(*object);
                if (initial.schemaVersion == 0) initial.schemaVersion = 1;
                decoded = true;
            } catch (const DecodingError&) {
            }
        }
        unreadableFileOnDisk_ = !decoded;
    }
    profile.set(initial);
    writeQueue_ = std::make_unique<StateFileQueue>(QStringLiteral("com.ostrel.domain-profile"));
}

DomainProfileStore::~DomainProfileStore() {
    writeQueue_.reset(); // runs the pending writes first
}

void DomainProfileStore::flush() const { writeQueue_->flush(); }

Clock& DomainProfileStore::clock() const { return deps_.clock ? *deps_.clock : Clock::shared(); }

void DomainProfileStore::update(const QString& summary, const QList<QString>& keyTerms,
                                const std::optional<QString>& primaryLanguage) {
    UserDomainProfile next = profile.get();
    next.summary = summary;
    next.keyTerms = keyTerms;
    next.primaryLanguage = trimmedNonEmpty(primaryLanguage);
    next.updatedAt = clock().now();
    next.schemaVersion = 1;
    persist(next);
}

void DomainProfileStore::persist(const UserDomainProfile& next) {
    QByteArray bytes;
    try {
        bytes = QJsonDocument(next.toJson()).toJson(QJsonDocument::Compact);
    } catch (const EncodingError&) {
        return;
    }
    // The writer is kept by the job: a write queued at the end outlives the services.
    std::shared_ptr<StateFileWriter> owned = deps_.writer ? nullptr : StateFileWriter::sharedOwned();
    StateFileWriter* writer = deps_.writer ? deps_.writer : owned.get();
    writeQueue_->async([this, bytes, writer, owned] { write(bytes, *writer); });
    profile.set(next);
}

void DomainProfileStore::write(const QByteArray& bytes, StateFileWriter& writer) {
    // The unreadable file goes aside first; when it cannot be moved it is not written over.
    if (unreadableFileOnDisk_ && (!QFileInfo::exists(profileURL_) || statefile::setAside(profileURL_, clock())))
        unreadableFileOnDisk_ = false;
    if (unreadableFileOnDisk_) return;
    try {
        writer.writeAtomically(profileURL_, bytes);
    } catch (const Error&) {
        // Published anyway; the old file is read again at the next start.
    }
}

std::optional<UserProfileSnapshot> DomainProfileStore::snapshot() const {
    const UserDomainProfile& p = profile.get();
    const QString summary = trimmedWhitespaceAndNewlines(p.summary);
    if (summary.isEmpty() && p.keyTerms.isEmpty()) return std::nullopt;
    return UserProfileSnapshot{summary, p.keyTerms, trimmedNonEmpty(p.primaryLanguage)};
}

} // namespace ostrel
