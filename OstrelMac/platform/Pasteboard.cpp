#include "platform/Pasteboard.h"

#include "runtime/FailureLog.h"

#include <mutex>

namespace ostrel {

void PasteboardItem::setData(const QString& type, const QByteArray& data) {
    for (Entry& e : entries_)
        if (e.type == type) {
            e.data = data;
            e.promise.reset();
            return;
        }
    entries_.append(Entry{type, data, nullptr});
}

void PasteboardItem::setDataProvider(const QStringList& types, Provider provider) {
    auto promise = std::make_shared<Promise>();
    promise->provider = std::move(provider);
    for (const QString& type : types) {
        bool replaced = false;
        for (Entry& e : entries_)
            if (e.type == type) {
                e.data.reset();
                e.promise = promise;
                replaced = true;
            }
        if (!replaced) entries_.append(Entry{type, std::nullopt, promise});
    }
}

QStringList PasteboardItem::types() const {
    QStringList out;
    for (const Entry& e : entries_) out.append(e.type);
    return out;
}

bool PasteboardItem::isPromised(const QString& type) const {
    for (const Entry& e : entries_)
        if (e.type == type) return e.promise != nullptr;
    return false;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const {
    for (const Entry& e : entries_) {
        if (e.type != type) continue;
        if (!e.promise) return e.data;
        {
            std::lock_guard lock(e.promise->mutex);
            if (const auto it = e.promise->answers.find(type); it != e.promise->answers.end()) return it->second;
        }
        // The provider runs unlocked: it may read the pasteboard itself.
        std::optional<QByteArray> answer;
        try {
            if (e.promise->provider) answer = e.promise->provider(type);
        } catch (...) {
            logFailure("pasteboard promised data"); // a failing provider gives no data
            answer.reset();
        }
        std::lock_guard lock(e.promise->mutex);
        return e.promise->answers.try_emplace(type, answer).first->second; // the first answer stays
    }
    return std::nullopt;
}

std::optional<QStringList> Pasteboard::types() const {
    const auto items = itemTypes();
    if (!items) return std::nullopt;
    QStringList out;
    for (const QStringList& types : *items)
        for (const QString& t : types)
            if (!out.contains(t)) out.append(t);
    return out;
}

std::optional<QString> Pasteboard::string(const QString& type) const {
    const auto items = itemTypes();
    if (!items) return std::nullopt;
    for (int i = 0; i < items->size(); ++i)
        if ((*items)[i].contains(type))
            if (const auto bytes = data(i, type)) return QString::fromUtf8(*bytes);
    return std::nullopt;
}

bool Pasteboard::setString(const QString& text, const QString& type) {
    clearContents();
    PasteboardItem item;
    item.setString(text, type);
    return writeItems({item});
}

QList<QUrl> Pasteboard::fileURLs() const {
    QList<QUrl> out;
    const auto items = itemTypes();
    if (!items) return out;
    for (int i = 0; i < items->size(); ++i) {
        if (!(*items)[i].contains(PasteboardType::fileURL)) continue;
        const auto bytes = data(i, PasteboardType::fileURL);
        if (!bytes) continue;
        const QUrl url(QString::fromUtf8(*bytes).trimmed());
        if (url.isValid() && url.isLocalFile()) out.append(url);
    }
    return out;
}

std::optional<QImage> Pasteboard::image() const {
    const auto items = itemTypes();
    if (!items) return std::nullopt;
    static const QStringList imageTypes = {PasteboardType::png, PasteboardType::tiff, PasteboardType::jpeg};
    for (int i = 0; i < items->size(); ++i)
        for (const QString& type : imageTypes) {
            if (!(*items)[i].contains(type)) continue;
            const auto bytes = data(i, type);
            if (!bytes) continue;
            QImage image;
            if (image.loadFromData(*bytes) && !image.isNull()) return image;
        }
    return std::nullopt;
}

qint64 Pasteboard::lastOwnChangeCount() const {
    std::lock_guard lock(ownMutex_);
    return lastOwnChangeCount_;
}

void Pasteboard::noteOwnChange(qint64 changeCount) {
    std::lock_guard lock(ownMutex_);
    lastOwnChangeCount_ = changeCount;
}

} // namespace ostrel
