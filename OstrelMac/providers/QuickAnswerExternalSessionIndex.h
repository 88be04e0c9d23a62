#pragma once
// The index of outside agents' resumable sessions: Codex threads through the Codex bridge,
// Claude Code and Cursor sessions from their files, newest first and one per external key. Files
// are read through a per-file cache (path, modification time and size) that lives as long as
// the index; unchanged files are not opened again.
//
// One per process. Snapshots may be asked for from any thread: the Codex pages are awaited on
// the caller's thread, the files are read on the index's own queue, and the cache is touched
// only under its lock.

#include "providers/CodexAppServerBridge.h"
#include "providers/QuickAnswerExternalSession.h"
#include "runtime/SerialQueue.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace ostrel {

class QuickAnswerExternalSessionIndex {
public:
    static constexpr int kMaxCodexPages = 100;
    static constexpr qsizetype kMaxFilesPerProvider = 20000;

    using CodexPager = std::function<QCoro::Task<CodexThreadPage>(std::optional<QString> cursor)>;

    // Codex pages from `codexPager`, else from the shared Codex bridge; files under `home`, else
    // under the user's home folder.
    explicit QuickAnswerExternalSessionIndex(CodexPager codexPager = {}, std::optional<QString> home = {});
    static QuickAnswerExternalSessionIndex& shared();

    // Never throws: failures are folded into the snapshot, and a cancelled token gives the empty
    // snapshot. Providers other than Codex, Claude Code and Cursor add nothing.
    QCoro::Task<QuickAnswerExternalDirectorySnapshot> directorySnapshot(std::set<QuickAnswerProviderID> providers,
                                                                        CancellationToken token = {});

    // The file-based part on the calling thread: sessions of Claude Code then Cursor, in
    // candidate order, appended to `snapshot`; false when cancelled.
    bool scanFiles(const std::set<QuickAnswerProviderID>& providers, const QString& home,
                   QuickAnswerExternalDirectorySnapshot& snapshot, const CancellationToken& token);

    // How many files were opened and parsed so far (cache misses).
    qint64 filesRead() const;

private:
    struct CachedFile {
        qint64 modifiedNs = 0;
        qint64 size = 0;
        std::optional<QuickAnswerExternalSession> value;
    };

    CodexPager codexPager_;
    std::optional<QString> home_;
    SerialQueue queue_{QStringLiteral("ostrel.externalSessions")};
    mutable std::mutex cacheLock_;
    QHash<QString, CachedFile> files_;
    qint64 filesRead_ = 0;
};

} // namespace ostrel
