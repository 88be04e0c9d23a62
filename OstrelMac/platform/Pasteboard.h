#pragma once
// The general pasteboard: a change count that moves with every change, items that each offer
// data in several types, data promised lazily (the provider runs when a reader asks, which is
// how a paste is observed), and the marker type that keeps an item out of clipboard histories.
// Types are the macOS type names; implementations map them to their own.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <mutex>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ostrel {

namespace PasteboardType {
inline const QString string = QStringLiteral("public.utf8-plain-text");
inline const QString html = QStringLiteral("public.html");
inline const QString rtf = QStringLiteral("public.rtf");
inline const QString png = QStringLiteral("public.png");
inline const QString tiff = QStringLiteral("public.tiff");
inline const QString jpeg = QStringLiteral("public.jpeg");
inline const QString fileURL = QStringLiteral("public.file-url");
inline const QString url = QStringLiteral("public.url");
// Marks an item as secret and transient for clipboard history tools.
inline const QString concealed = QStringLiteral("org.nspasteboard.ConcealedType");
inline const QString transient = QStringLiteral("org.nspasteboard.TransientType");
} // namespace PasteboardType

// One item to write: data per type, some of it promised.
class PasteboardItem {
public:
    // Answers the data of a promised type when a reader first asks for it; nullopt gives none.
    using Provider = std::function<std::optional<QByteArray>(const QString& type)>;

    void setData(const QString& type, const QByteArray& data);
    void setString(const QString& text, const QString& type = PasteboardType::string) { setData(type, text.toUtf8()); }
    // The types are promised; `provider` runs at most once per type (its first answer is
    // kept), on the reading thread. Copies of the item share the promise.
    void setDataProvider(const QStringList& types, Provider provider);

    // Every type, in the order given.
    QStringList types() const;
    bool isPromised(const QString& type) const;
    // The data, asking the provider for a promised type (once).
    std::optional<QByteArray> data(const QString& type) const;

private:
    struct Promise {
        Provider provider;
        std::mutex mutex; // guards answers
        std::map<QString, std::optional<QByteArray>> answers;
    };
    struct Entry {
        QString type;
        std::optional<QByteArray> data; // absent while promised
        std::shared_ptr<Promise> promise;
    };
    QList<Entry> entries_;
};

class Pasteboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Pasteboard() override = default;

    // Moves with every change, by anyone.
    virtual qint64 changeCount() const = 0;
    // The types of each item, in item order; nullopt when the items cannot be read.
    virtual std::optional<QList<QStringList>> itemTypes() const = 0;
    // One type's data of one item (a promised type asks its provider); nullopt when absent.
    virtual std::optional<QByteArray> data(int item, const QString& type) const = 0;
    // Empties the pasteboard and answers the new change count.
    virtual qint64 clearContents() = 0;
    // Adds the items after what the pasteboard holds (normally after clearContents());
    // false when nothing was written.
    virtual bool writeItems(const QList<PasteboardItem>& items) = 0;

    // Every item's types, each once, in order; nullopt when the items cannot be read.
    std::optional<QStringList> types() const;
    // The first item offering `type`, as text.
    std::optional<QString> string(const QString& type = PasteboardType::string) const;
    // Clears and writes one item with the text; false when that failed.
    bool setString(const QString& text, const QString& type = PasteboardType::string);
    // The file URLs of the items, in item order (other URLs are skipped).
    QList<QUrl> fileURLs() const;
    // An image from the first item offering an image type.
    std::optional<QImage> image() const;

    // The text selected last anywhere on the desktop, where it keeps one apart from the
    // pasteboard (X11's PRIMARY selection); reading it changes nothing. nullopt when the
    // desktop has none or nothing is selected.
    virtual bool supportsPrimarySelection() const { return false; }
    virtual std::optional<QString> primarySelectionText() const { return std::nullopt; }
    // Makes the text that selection, for programs that paste from it alone (xterm's
    // Shift+Insert); false where the desktop keeps none.
    virtual bool setPrimarySelectionText(const QString&) { return false; }

    // How many times the program in front has fetched this program's content (its data, not the
    // list of its types) so far, a large transfer once it ended: a paste that went in moves it,
    // a clipboard manager's copy does not. nullopt where the desktop does not tell.
    virtual std::optional<quint64> ownContentFetches() const { return std::nullopt; }
    // At the program's end: hands what this program holds on the pasteboard to the desktop's
    // clipboard manager, so it outlives the program, waiting at most `limit` for the manager.
    // False where nothing was handed over (nothing held, no manager, or the desktop keeps it).
    virtual bool handOverToClipboardManager(std::chrono::milliseconds) { return false; }

    // The change count of this program's own last write (clear or write), 0 before any.
    qint64 lastOwnChangeCount() const;

protected:
    void noteOwnChange(qint64 changeCount);

private:
    mutable std::mutex ownMutex_;
    qint64 lastOwnChangeCount_ = 0;
};

} // namespace ostrel
