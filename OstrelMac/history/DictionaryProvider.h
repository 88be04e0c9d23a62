#pragma once
// The one way the rest of the program reaches the user dictionary: the store of the active
// namespace with an in-memory copy of its entries, kept in step with the namespace coordinator,
// saving and deleting for the dictionary page, and answering dictation's two questions: which
// terms to send as vocabulary and how to rewrite variants in text about to be delivered.
//
// The cache is swapped under a lock and readers work on a copy, so the vocabulary hint and the
// replacements may be called from any thread. The store is replaced, and saves, deletes and
// reloads are started, on the main thread; the store itself runs on the provider's own queue,
// since every operation opens, commits and closes its database, and the main thread never waits
// on the disk. Each change is written before the reload that shows it. Every change posts
// "com.ostrel.dictionaryDidChange" with the provider as the object; other providers reload on it.

#include "account/Namespace.h"
#include "history/DictionaryStore.h"
#include "runtime/NotificationCenter.h"
#include "runtime/SerialQueue.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class NamespaceCoordinator;

class DictionaryProvider : public QObject {
    Q_OBJECT
public:
    class Store {
    public:
        virtual ~Store() = default;
        virtual QList<DictionaryEntry> fetchAll() = 0;
        virtual void upsert(const DictionaryEntry& entry) = 0;
        virtual void deleteEntry(const QString& id) = 0;
    };
    // Makes a store for a namespace; none for a namespace without a dictionary. May throw.
    using StoreFactory = std::function<std::unique_ptr<Store>(const Namespace&)>;

    static inline const QString dictionaryDidChange = QStringLiteral("com.ostrel.dictionaryDidChange");
    static constexpr int maxHintTerms = 200;
    static constexpr qsizetype maxHintTermLength = 64; // characters
    static constexpr qsizetype maxHintCharacters = 4000;

    // With observesNamespace, follows the change notification and the given (else the shared)
    // namespace coordinator from the next turn of the main loop.
    explicit DictionaryProvider(bool observesNamespace, StoreFactory storeFactory = &makeDefaultStore,
                                NamespaceCoordinator* coordinator = nullptr);
    ~DictionaryProvider() override;

    static DictionaryProvider& shared();
    // A DictionaryStore for a signed-in user's namespace; none for pre-login and signed-out.
    static std::unique_ptr<Store> makeDefaultStore(const Namespace& ns);

    QList<DictionaryEntry> entries() const;
    bool isAvailable() const { return store_ != nullptr; }
    const std::optional<Namespace>& activeNamespace() const { return activeNamespace_; }

    // False when there is no store or the write failed; the cache then stays as it was.
    QCoro::Task<bool> upsert(DictionaryEntry entry);
    QCoro::Task<bool> deleteEntry(QString id);

    // Up to `limit` distinct (ignoring case) trimmed terms of enabled entries, newest first.
    static QList<QString> vocabularyTerms(const QList<DictionaryEntry>& entries, int limit);
    // At most min(maxTerms, 200) terms, each under 65 characters, 4000 characters in all.
    QList<QString> vocabularyHint(int maxTerms) const;
    // Every variant of every enabled entry rewritten to its term, longest variants first.
    QString applyReplacements(const QString& text) const;
    // False for a variant in Thai, kana, Han or Hangul script, which is replaced wherever it
    // occurs; other variants are replaced only as whole words.
    static bool usesWordBoundaries(QStringView variant);

    // Replaces the store with the namespace's and empties the cache at once (no entry of the
    // previous namespace reaches the next turn); the task ends once the reload has filled it and
    // the change is posted.
    QCoro::Task<void> activate(Namespace ns);
    QCoro::Task<void> reloadCache();

private:
    void startObserving(NamespaceCoordinator* coordinator);
    void postChange();
    // Runs a save or delete on the store's queue; on success reloads there and posts the change.
    QCoro::Task<bool> write(const char* failurePrefix, std::function<void(Store&)> change);
    // Takes a reload's entries unless the store was replaced meanwhile.
    void install(const std::shared_ptr<Store>& from, QList<DictionaryEntry> fresh);

    mutable std::mutex lock_;
    QList<DictionaryEntry> cache_;
    std::shared_ptr<Store> store_; // shared with the operations queued on it
    std::optional<Namespace> activeNamespace_;
    StoreFactory storeFactory_;
    bool observesNamespace_;
    NotificationToken dictionaryChangeObserver_;
    // Last: ended first, so what is queued still runs (on the stores it holds).
    SerialQueue queue_{QStringLiteral("com.ostrel.dictionary")};
};

// The provider's store over the namespace's DictionaryStore.
class DictionaryStoreAdapter : public DictionaryProvider::Store {
public:
    explicit DictionaryStoreAdapter(DictionaryStore store) : store_(std::move(store)) {}
    QList<DictionaryEntry> fetchAll() override { return store_.fetchEntries(DictionaryStore::allEntriesSQL); }
    void upsert(const DictionaryEntry& entry) override { store_.upsert(entry); }
    void deleteEntry(const QString& id) override { store_.deleteEntry(id); }

private:
    DictionaryStore store_;
};

} // namespace ostrel
