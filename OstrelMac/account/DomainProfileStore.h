#pragma once
// The backend's short description of one account's field of work (a summary, key terms and
// the main language), kept in the namespace folder as "domain-profile.json" and offered back to
// the backend as a UserProfileSnapshot with every request that adapts to the user:
//
//   {"summary": "...", "keyTerms": ["..."], "primaryLanguage": "de",
//    "updatedAt": <seconds since 2001-01-01>, "schemaVersion": 1}
//
// Nothing is written until the first digest result arrives. A file that cannot be read or
// decoded loads as the default profile and is renamed aside ("domain-profile.json.corrupt-<time>")
// before the first write, never written over. Main actor only; the file is written on the
// store's own queue, one write after another, and the store's end waits for the last.

#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "backend/DictalineContext.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;
class StateFileQueue;
class StateFileWriter;

struct UserDomainProfile {
    QString summary;
    QList<QString> keyTerms;
    std::optional<QString> primaryLanguage;
    QDateTime updatedAt;
    qint64 schemaVersion = 1;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Every key but "primaryLanguage" is required.
    static UserDomainProfile fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);

    bool operator==(const UserDomainProfile&) const = default;
};

class DomainProfileStore : public ObservableObject {
    Q_OBJECT
public:
    struct Dependencies {
        Clock* clock = nullptr;
        StateFileWriter* writer = nullptr;
    };

    // `ns` must be a user namespace; without a file access the namespace's own is made.
    DomainProfileStore(Namespace ns, std::shared_ptr<SandboxedFileAccess> fileAccess, Dependencies dependencies);
    explicit DomainProfileStore(Namespace ns, std::shared_ptr<SandboxedFileAccess> fileAccess = nullptr)
        : DomainProfileStore(std::move(ns), std::move(fileAccess), Dependencies()) {}
    ~DomainProfileStore() override;

    Published<UserDomainProfile> profile{this};

    const Namespace& ns() const { return namespace_; }
    const QString& profileURL() const { return profileURL_; }

    // Replaces the profile with a digest result (summary and key terms as received, the
    // language trimmed) at once and writes it off the GUI thread. A failed write is ignored; the
    // result is still used.
    void update(const QString& summary, const QList<QString>& keyTerms, const std::optional<QString>& primaryLanguage);

    // Waits until the writes asked for so far have ended: at quit and in tests.
    void flush() const;

    // The profile as requests carry it; none while it has neither a summary nor key terms.
    std::optional<UserProfileSnapshot> snapshot() const;

private:
    void persist(const UserDomainProfile& next);
    void write(const QByteArray& bytes, StateFileWriter& writer); // on the queue
    Clock& clock() const;

    Namespace namespace_;
    Dependencies deps_;
    std::shared_ptr<SandboxedFileAccess> fileAccess_;
    QString profileURL_;
    bool unreadableFileOnDisk_ = false; // set aside before the first write; the queue's once built
    std::unique_ptr<StateFileQueue> writeQueue_;
};

} // namespace ostrel
