#pragma once
// The folder and prompt of a paper-lane run: the question's crops written as images into the
// item's folder under "zotero-lane", and the prompt (fixed Chinese wording) that names each
// material, the document candidates, on a retry the recent dialogue, and the question. Runs of
// the same item share a folder; its lock is held from preparation to the end of the run.

#include "quickanswer/AgentTurn.h"
#include "runtime/AsyncMutex.h"
#include "runtime/AtomicFileWriter.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace ostrel {

struct PreparedAgentMaterial {
    QString directory;
    QString prompt;
};

class AgentMaterialStore {
public:
    // The prompt travels as one argument; Linux takes at most 128 KiB there.
    static constexpr qsizetype maximumPromptBytes = 100 * 1024;

    explicit AgentMaterialStore(QString rootDirectory);

    // The folder of a turn: zotero-lane/<library>-<item key made safe>. Throws
    // AgentBridgeError materialPreparationFailed for a turn without materials.
    QString directory(const AgentTurn& turn) const;
    // The lock of a folder, shared by every run about the same item.
    std::shared_ptr<AsyncMutex> folderLock(const QString& directory);

    // Cleans the folder of earlier images, writes this question's images and prompt.txt.
    // Throws the file errors, AgentBridgeError materialPreparationFailed for an image that is not
    // base64 or a turn without materials, promptTooLong for a prompt that does not fit.
    PreparedAgentMaterial prepare(const AgentTurn& turn, bool includeHistory);

    // The prompt; materials' texts are cut so that it stays within maximumPromptBytes where
    // that is possible. `materialFiles` maps a material's position (from 0) to its image file.
    static QString buildAgentPrompt(const AgentTurn& turn, const QHash<qsizetype, QString>& materialFiles,
                                    bool includeHistory);
    // Letters, digits, "-" and "_" stay, every other character becomes "_"; "item" for nothing.
    static QString sanitizedFolderComponent(const QString& raw);
    // Replaces the file whole (AtomicFileWriter), never through a link. Throws AtomicFileWriteError.
    static void writeAtomically(const QByteArray& bytes, const QString& path,
                                AtomicFileWriter::Durability durability = AtomicFileWriter::Durability::synced);

private:
    QString root_;
    std::mutex lock_; // one preparation at a time
    std::mutex locksGuard_;
    std::map<QString, std::weak_ptr<AsyncMutex>> folderLocks_;
};

} // namespace ostrel
