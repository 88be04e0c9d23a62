#pragma once
// The history of one namespace: the list of items in memory (published) and on disk as one
// JSON array, <namespace folder>/history/index.json, beside one media folder per item named by
// its upper-case id. Every change rewrites the whole file.
//
// An index that exists but cannot be read or decoded loads as an empty list and is renamed
// aside ("index.json.corrupt-<time>") before the first save writes over it.
// GUI thread only.

#include "account/HistoryImportTarget.h"
#include "account/Namespace.h"
#include "account/NamespaceHistory.h"
#include "account/SandboxedFileAccess.h"
#include "history/HistoryItem.h"
#include "runtime/Published.h"

#include <QList>
#include <QString>
#include <memory>

namespace ostrel {

class Clock;
class StateFileWriter;

class HistoryStore final : public NamespaceHistory, public HistoryImportTarget {
    Q_OBJECT
public:
    // `ns` must have a folder. Without a file access the namespace's own is made. Opens (and
    // creates) the "history" folder, falling back to the access's root + "history" when the
    // access refuses it, then loads the index. `writer` and `clock` default to the shared ones.
    explicit HistoryStore(const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess = nullptr,
                          StateFileWriter* writer = nullptr, Clock* clock = nullptr);
    ~HistoryStore() override;

    // Lets NamespaceHistory::make build HistoryStores (called once at start-up).
    static void installFactory();

    Published<QList<HistoryItem>> items{this};

    const Namespace& ns() const { return namespace_; }
    const QString& historyBaseDir() const { return historyBaseDir_; }
    QString indexPath() const;

    // Replaces the list with the file's content (empty when it is missing or unusable).
    void loadIndex() override;
    // Writes the list; false when it could not be written (the old file then stays).
    bool saveIndex();

    QString historyDirectory() const override { return historyBaseDir_; }
    QSet<QUuid> itemIDs() const override;
    void importItems(const QList<RawHistoryItem>& imported) override;
    void reloadIndex() override { loadIndex(); }

private:
    // Throws the write error; sets an unusable file aside first.
    void writeIndex(const QList<HistoryItem>& list);
    StateFileWriter& writer() const;
    Clock& clock() const;

    Namespace namespace_;
    std::shared_ptr<SandboxedFileAccess> fileAccess_;
    QString historyBaseDir_;
    StateFileWriter* writer_;
    Clock* clock_;
    bool unusableIndexOnDisk_ = false;
};

} // namespace ostrel
