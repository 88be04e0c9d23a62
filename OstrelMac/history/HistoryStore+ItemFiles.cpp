// The files of an item's folder and a live turn's memory, written on the store's write queue:
// a synced write waits on the disk, which a busy disk can stretch to seconds, and the turn's end
// on the GUI thread must not wait with it.

#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "history/RecentMemoryStore.h"

#include "account/StateFileWriter.h"
#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/RegularFileReader.h"
#include "runtime/SerialQueue.h"
#include "runtime/json/RecordCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <mutex>

namespace ostrel {

namespace {

// How a file of the item's folder meets one of its name: the item's own files replace it; a
// copy of a prompt's material leaves it and fails.
enum class SameName { replace, keep };

// Writes the file; the error of reading the file copied or of the write when it fails.
std::optional<QString> writeOne(const QString& folder, const HistoryStore::ItemFile& file,
                                SameName sameName = SameName::replace) {
    QByteArray bytes = file.bytes;
    if (file.source) {
        QFile source(*file.source);
        if (!source.open(QIODevice::ReadOnly)) return source.errorString();
        bytes = source.readAll();
        if (source.error() != QFileDevice::NoError) return source.errorString();
    }
    const QString path = QDir(folder).filePath(file.name);
    return sameName == SameName::keep ? AtomicFileWriter::tryCreate(path, bytes)
                                      : AtomicFileWriter::tryWrite(path, bytes);
}

// Whether the file named `name` in `folder` is a copy of `source` already: an earlier save of the
// same material made it (its name joins the material's id and the file's own name), as when a
// prompt panel saves its turn's materials again on closing.
bool isCopyOf(const QString& folder, const QString& name, const QString& source) {
    const RegularFileReader::Result original = RegularFileReader::read(source);
    if (!original.ok()) return false;
    const RegularFileReader::Result kept =
        RegularFileReader::read(QDir(folder).filePath(name), original.bytes.size(), RegularFileReader::Links::none);
    return kept.ok() && kept.bytes == original.bytes;
}

void logUnwritten(const QString& name, const QString& error) {
    AppLogger::shared().log(AppLogger::Level::error, AppLogger::Event::stateFileWriteFailed,
                            {{QStringLiteral("store"), QStringLiteral("history_item_file")},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("error"), error}});
}

// Files the prompt builder left in a temporary place, which may be emptied later.
bool isInTemporaryFolder(const QString& path) {
    for (const QString& root : {AppPaths::shared().temporary(), QDir::tempPath()}) {
        const QString prefix = QDir::cleanPath(root) + QLatin1Char('/');
        if (!root.isEmpty() && path.startsWith(prefix)) return true;
    }
    return path.startsWith(u"/tmp/") || path.startsWith(u"/var/folders/");
}

// Writes a small record of the item's folder; a failure leaves the earlier file and is logged.
void writeRecord(StateFileWriter& writer, const QString& folder, const QString& name, const QByteArray& bytes) {
    try {
        writer.writeAtomically(QDir(folder).filePath(name), bytes);
    } catch (const std::exception& e) {
        logUnwritten(name, QString::fromUtf8(e.what()));
    }
}

// Runs `fn` on the GUI thread once the queue's job returns; dropped when the store has gone.
template <class F>
void backOnMain(const std::shared_ptr<Executor>& main, QPointer<HistoryStore> store, F fn) {
    if (!main) return;
    main->post([store, fn = std::move(fn)]() mutable {
        if (store) fn(*store);
    });
}

} // namespace

void HistoryStore::writeItemFiles(const QUuid& id, QList<ItemFile> files,
                                  std::function<void(const QSet<QString>& failed)> done) {
    assertMainThread();
    if (files.isEmpty()) {
        if (done) done({});
        return;
    }
    const QString folder = itemFolder(id);
    const quint64 job = askForFiles(id);
    writeQueue_->async([folder, id, job, files = std::move(files), done = std::move(done), state = writeState_,
                        main = Executor::main(), self = QPointer<HistoryStore>(this)]() mutable {
        ensureItemFolderAt(folder); // a failure shows in the writes too
        QList<ItemFile> failed;
        for (const ItemFile& file : files) {
            const std::optional<QString> error = writeOne(folder, file);
            if (!error) continue;
            logUnwritten(file.name, *error);
            failed << file;
        }
        filesWritten(state, job, {id, folder, failed});
        if (!main) return;
        // `done` runs with the store gone too: a caller may be waiting to tell what was kept. It
        // goes with the post, so what it holds (the store too) is let go on the GUI thread.
        main->post([self, job, id, failed, done = std::move(done)] {
            QSet<QString> names;
            for (const ItemFile& file : failed) names.insert(file.name);
            if (self && !failed.isEmpty()) self->forgetUnwrittenFiles(job, id, failed);
            if (done) done(names);
        });
    });
}

void HistoryStore::savePromptMaterials(const QUuid& itemID, const QList<PromptMaterial>& materials) {
    if (materials.isEmpty()) return;
    // Materials in a temporary place are copied in ("mat_<id>_<name>"); the copy's name joins
    // the material id, which must be a bare name itself, and the file's own name, made into one.
    struct Copy {
        qsizetype index;
        ItemFile file;
    };
    QList<Copy> copies;
    for (qsizetype i = 0; i < materials.size(); ++i) {
        const PromptMaterial& material = materials.at(i);
        const std::optional<QString> path = material.filePath();
        if (!path || !isInTemporaryFolder(*path) || !AppPaths::isBareName(material.id)) continue;
        const QString name = QStringLiteral("mat_") + material.id + QLatin1Char('_') +
                             AppPaths::safeComponent(QFileInfo(*path).fileName(), 160);
        if (AppPaths::joinBare(itemFolder(itemID), name)) copies.append({i, {name, {}, *path}});
    }
    // The copies first: the record names only copies that are there. A name already taken in the
    // folder fails the copy and is left as it is; the material keeps its own path unless what has
    // the name is an earlier save's copy of the same file.
    auto write = [materials = QList<PromptMaterial>(materials), copies](const QString& folder,
                                                                        StateFileWriter& writer) mutable {
        for (const Copy& copy : copies) {
            if (const std::optional<QString> error = writeOne(folder, copy.file, SameName::keep)) {
                // The copy an earlier save made is named again rather than the temporary file,
                // which may be gone by the time the record is read.
                if (!copy.file.source || !isCopyOf(folder, copy.file.name, *copy.file.source)) {
                    logUnwritten(copy.file.name, *error);
                    continue;
                }
            }
            materials[copy.index].fileURL = QUrl::fromLocalFile(QDir(folder).filePath(copy.file.name));
        }
        // Each record with its keys in the order it writes them.
        OrderedJsonWriter record;
        record.beginArray();
        for (const PromptMaterial& material : materials) record.raw(orderedRecordJson(CodablePromptMaterial(material)));
        record.endArray();
        writeRecord(writer, folder, QStringLiteral("materials.json"), record.take());
    };
    writeFolderFiles(itemID, std::move(write));
}

void HistoryStore::saveRefineContext(const T4RefineContext& context, const QUuid& itemID) {
    writeFolderFiles(itemID, [bytes = orderedRecordJson(context)](const QString& folder, StateFileWriter& writer) {
        writeRecord(writer, folder, QStringLiteral("refine_context.json"), bytes);
    });
}

void HistoryStore::whenFilesWritten(std::function<void()> fn) {
    assertMainThread();
    writeQueue_->async([fn = std::move(fn), main = Executor::main(), self = QPointer<HistoryStore>(this)] {
        backOnMain(main, self, [fn](HistoryStore&) { fn(); });
    });
}

bool HistoryStore::recordDictationItem(const QUuid& id, const QString& transcript,
                                       const std::optional<QString>& deliveryText,
                                       const std::optional<DictalineContext>& context,
                                       const QList<DictalineFrame>& frames, const QList<DLMaterial>& materials,
                                       bool fromLiveTurn, std::function<void(bool stored)> done) {
    assertMainThread();
    const std::optional<HistoryItem> stored = storedItem(id);
    if (!stored) return false;
    std::optional<MemoryPacket> packet = dictationPacket(*stored, transcript, deliveryText, context, frames, materials);
    if (!packet) return false;
    // After the item's own files on the same queue: the evidence names the screenshots copied.
    // `state` keeps the clock the job uses alive.
    writeQueue_->async([this, state = writeState_, clock = writeQueueClock(), item = *stored,
                        packet = std::move(*packet), frames, materials, ns = namespace_, fromLiveTurn,
                        done = std::move(done), main = Executor::main(),
                        self = QPointer<HistoryStore>(this)]() mutable {
        // The store's end waits for this queue, so its folders are still its own here.
        packet.evidence.items = dictationEvidenceItems(item, frames, materials);
        bool written = false;
        try {
            RecentMemoryStore(ns, AppPaths::shared(), clock).upsert(packet);
            written = true;
        } catch (...) {
            // Not stored: no organize step, and no notice that the memory was updated.
            logFailure("memory write");
        }
        backOnMain(main, self, [packet = std::move(packet), written, fromLiveTurn, done](HistoryStore& store) {
            if (written && fromLiveTurn && MemoryLink::isEnabled()) store.organizeLater(packet);
            if (done) done(written);
        });
    });
    return true;
}

} // namespace ostrel
