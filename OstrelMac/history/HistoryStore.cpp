#include "history/HistoryStore.h"

#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace ostrel {

namespace {

// The stored number when it still stands for the item's time, so sorting keeps its precision.
double sortKey(const HistoryItem& item) {
    const QJsonValue stored = item.storedFields.value(QStringLiteral("timestamp"));
    if (stored.isDouble() && statefile::dateFromReferenceSeconds(stored.toDouble()) == item.timestamp)
        return stored.toDouble();
    return statefile::referenceSeconds(item.timestamp);
}

} // namespace

HistoryStore::HistoryStore(const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess,
                           StateFileWriter* writer, Clock* clock)
    : namespace_(ns), fileAccess_(fileAccess ? std::move(fileAccess) : SandboxedFileAccess::forNamespace(ns)),
      writer_(writer), clock_(clock) {
    assertMainThread();
    try {
        historyBaseDir_ = fileAccess_->ensureDirectory(QStringLiteral("history"));
    } catch (const Error&) {
        historyBaseDir_ = fileAccess_->rootDirectory() + QStringLiteral("/history");
        QDir().mkpath(historyBaseDir_);
    }
    loadIndex();
    HistoryImportTarget::registerLive(this);
}

HistoryStore::~HistoryStore() { HistoryImportTarget::unregisterLive(this); }

void HistoryStore::installFactory() {
    auto factory = std::make_shared<NamespaceHistoryFactory>();
    factory->make = [](const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess) {
        return std::shared_ptr<NamespaceHistory>(std::make_shared<HistoryStore>(ns, std::move(fileAccess)));
    };
    ServiceRegistry::instance().install<NamespaceHistoryFactory>(std::move(factory));
}

StateFileWriter& HistoryStore::writer() const { return writer_ ? *writer_ : StateFileWriter::shared(); }
Clock& HistoryStore::clock() const { return clock_ ? *clock_ : Clock::shared(); }

QString HistoryStore::indexPath() const { return historyBaseDir_ + QStringLiteral("/index.json"); }

void HistoryStore::loadIndex() {
    assertMainThread();
    const QString path = indexPath();
    const QFileInfo info(path);
    QList<HistoryItem> loaded;
    bool usable = !info.exists();
    if (info.exists()) {
        QFile file(path);
        if (info.isFile() && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError) {
                if (const auto raw = RawHistoryItem::decodeList(bytes)) {
                    for (const RawHistoryItem& item : *raw) loaded.append(HistoryItem::fromRaw(item));
                    usable = true;
                }
            }
        }
    }
    unusableIndexOnDisk_ = !usable;
    items.set(std::move(loaded));
}

bool HistoryStore::saveIndex() {
    try {
        writeIndex(items.get());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void HistoryStore::writeIndex(const QList<HistoryItem>& list) {
    const QString path = indexPath();
    if (unusableIndexOnDisk_ && QFileInfo::exists(path)) {
        if (!statefile::setAside(path, clock()))
            throw FileSystemError(path, QStringLiteral("could not set the unreadable history index aside"));
    }
    unusableIndexOnDisk_ = false;
    QJsonArray array;
    for (const HistoryItem& item : list) array.append(item.toJson());
    writer().writeAtomically(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QSet<QUuid> HistoryStore::itemIDs() const {
    QSet<QUuid> ids;
    for (const HistoryItem& item : items.get()) ids.insert(item.id);
    return ids;
}

void HistoryStore::importItems(const QList<RawHistoryItem>& imported) {
    assertMainThread();
    QList<HistoryItem> merged = items.get();
    QSet<QUuid> ids = itemIDs();
    for (const RawHistoryItem& raw : imported) {
        if (ids.contains(raw.id)) continue;
        ids.insert(raw.id);
        merged.append(HistoryItem::fromRaw(raw));
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return sortKey(a) > sortKey(b); });
    // Written before the list changes, so a failed write leaves store and file as they were.
    writeIndex(merged);
    items.set(std::move(merged));
}

} // namespace ostrel
