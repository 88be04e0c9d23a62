#include "platform/linux/QtPasteboard.h"

#include "platform/linux/X11SelectionOwner.h"
#include "runtime/MainActor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <mutex>

#include <type_traits>

namespace ostrel {

namespace {

const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");
const QString kUriList = QStringLiteral("text/uri-list");

// Targets of the X selection protocol itself, which Qt lists among another owner's formats: they
// are no data, and written back they would be served as junk.
bool isSelectionProtocolTarget(const QString& format) {
    static const QStringList targets = {
        QStringLiteral("TARGETS"),      QStringLiteral("MULTIPLE"),         QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"), QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY"),
        QStringLiteral("DELETE")};
    return targets.contains(format);
}

const QList<std::pair<QString, QString>>& typeTable() {
    static const QList<std::pair<QString, QString>> table = {
        {PasteboardType::string, QStringLiteral("text/plain")},
        {PasteboardType::html, QStringLiteral("text/html")},
        {PasteboardType::rtf, QStringLiteral("text/rtf")},
        {PasteboardType::png, QStringLiteral("image/png")},
        {PasteboardType::tiff, QStringLiteral("image/tiff")},
        {PasteboardType::jpeg, QStringLiteral("image/jpeg")},
        {PasteboardType::fileURL, kUriList},
        {PasteboardType::concealed, kPasswordHint},
    };
    return table;
}

// The bytes of the items for one MIME format (promised data asked for now).
std::optional<QByteArray> itemsData(const QList<PasteboardItem>& items, const QString& mime) {
    if (mime == kPasswordHint) return QByteArray("secret");
    if (mime == kUriList) {
        QByteArray list;
        for (const PasteboardItem& item : items)
            for (const QString& type : {PasteboardType::fileURL, PasteboardType::url})
                if (item.types().contains(type))
                    if (const auto bytes = item.data(type)) list += bytes->trimmed() + "\r\n";
        return list;
    }
    const QString type = QtPasteboard::pasteboardType(mime);
    for (const PasteboardItem& item : items)
        if (item.types().contains(type))
            if (const auto bytes = item.data(type)) return *bytes;
    return std::nullopt;
}

QStringList itemsFormats(const QList<PasteboardItem>& items) {
    QStringList out;
    for (const PasteboardItem& item : items)
        for (const QString& type : item.types()) {
            const QString mime = QtPasteboard::mimeType(type);
            if (!out.contains(mime)) out.append(mime);
        }
    return out;
}

// Data handed to Qt's clipboard: the items' types as MIME formats, promised data asked for
// only when a reader wants it.
class ItemsMimeData final : public QMimeData {
public:
    explicit ItemsMimeData(QList<PasteboardItem> items) : items_(std::move(items)) {}

    QStringList formats() const override { return itemsFormats(items_); }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override {
        return itemsData(items_, mime).value_or(QByteArray());
    }

private:
    QList<PasteboardItem> items_;
};

// The targets the items are offered as on the X selection: text under the names readers ask
// for (UTF8_STRING, the MIME names, Latin-1 STRING), everything else under its MIME name.
QList<X11SelectionOwner::Format> selectionFormats(const QList<PasteboardItem>& items) {
    QList<X11SelectionOwner::Format> out;
    for (const QString& mime : itemsFormats(items)) {
        auto data = [items, mime] { return itemsData(items, mime); };
        if (mime == QLatin1String("text/plain")) {
            for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"})
                out.append({QByteArray(name), data});
            out.append({QByteArrayLiteral("STRING"), [data]() -> std::optional<QByteArray> {
                            const auto utf8 = data();
                            if (!utf8) return std::nullopt;
                            return QString::fromUtf8(*utf8).toLatin1();
                        }});
            continue;
        }
        out.append({mime.toUtf8(), data});
    }
    return out;
}

} // namespace

QString QtPasteboard::mimeType(const QString& pasteboardType) {
    for (const auto& [type, mime] : typeTable())
        if (type == pasteboardType) return mime;
    if (pasteboardType == PasteboardType::url) return kUriList;
    return pasteboardType;
}

QString QtPasteboard::pasteboardType(const QString& mimeType) {
    const QString base = mimeType.section(QLatin1Char(';'), 0, 0).trimmed();
    for (const auto& [type, mime] : typeTable())
        if (mime == base) return type;
    return mimeType;
}

QtPasteboard::QtPasteboard(QObject* parent) : Pasteboard(parent) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) clipboard_ = QGuiApplication::clipboard();
    if (!clipboard_) return;
    // On X11 this program's selections are served off the GUI thread; Qt's clipboard only reads
    // other programs' content then.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) owner_ = X11SelectionOwner::start();
    connect(clipboard_, &QClipboard::dataChanged, this, [this] {
        // Our own publishing does not count: a write after a clear keeps the count.
        if (publishing_ || isOwn()) return;
        items_.clear();
        std::lock_guard lock(mutex_);
        ++count_;
    });
}

QtPasteboard::~QtPasteboard() = default;

std::optional<quint64> QtPasteboard::ownContentFetches() const {
    if (!owner_) return std::nullopt;
    return owner_->transfers(X11SelectionOwner::Selection::clipboard);
}

bool QtPasteboard::handOverToClipboardManager(std::chrono::milliseconds limit) {
    // Without an owner of its own, Qt's clipboard hands it over as the application ends.
    return owner_ && ownerHolds_ && owner_->handOverToClipboardManager(limit);
}

template <typename F>
auto QtPasteboard::onGuiThread(F fn) const {
    using R = std::invoke_result_t<F>;
    if (isMainThread()) return fn();
    R result{};
    QMetaObject::invokeMethod(
        const_cast<QtPasteboard*>(this), [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

bool QtPasteboard::isOwn() const {
    if (owner_) return ownerHolds_ && owner_->ownsNow(X11SelectionOwner::Selection::clipboard);
    return clipboard_ && own_ && clipboard_->mimeData() == own_.data();
}

qint64 QtPasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::optional<QList<QStringList>> QtPasteboard::itemTypes() const {
    return onGuiThread([this]() -> std::optional<QList<QStringList>> {
        if (!clipboard_) return std::nullopt;
        if (isOwn()) {
            QList<QStringList> out;
            for (const PasteboardItem& item : items_) out.append(item.types());
            return out;
        }
        const QMimeData* mime = clipboard_->mimeData();
        if (!mime) return std::nullopt;
        QStringList types;
        QList<QStringList> fileItems;
        for (const QString& format : mime->formats()) {
            if (isSelectionProtocolTarget(format)) continue;
            if (format == kUriList) {
                for (const QUrl& url : mime->urls())
                    fileItems.append({url.isLocalFile() ? PasteboardType::fileURL : PasteboardType::url});
                continue;
            }
            const QString type = pasteboardType(format);
            if (!types.contains(type)) types.append(type);
        }
        QList<QStringList> out;
        if (!types.isEmpty()) out.append(types);
        if (!fileItems.isEmpty()) {
            // The first file shares the item that carries the other types.
            if (out.isEmpty())
                out.append(fileItems.takeFirst());
            else
                out.front().append(fileItems.takeFirst().front());
            out.append(fileItems);
        }
        return out;
    });
}

std::optional<QByteArray> QtPasteboard::data(int item, const QString& type) const {
    return onGuiThread([this, item, type]() -> std::optional<QByteArray> {
        if (!clipboard_ || item < 0) return std::nullopt;
        if (isOwn()) {
            if (item >= items_.size() || !items_[item].types().contains(type)) return std::nullopt;
            return items_[item].data(type);
        }
        const QMimeData* mime = clipboard_->mimeData();
        if (!mime) return std::nullopt;
        if (type == PasteboardType::fileURL || type == PasteboardType::url) {
            const QList<QUrl> urls = mime->urls();
            if (item >= urls.size()) return std::nullopt;
            if (urls[item].isLocalFile() != (type == PasteboardType::fileURL)) return std::nullopt;
            return urls[item].toString(QUrl::FullyEncoded).toUtf8();
        }
        if (item != 0) return std::nullopt;
        if (type == PasteboardType::string) {
            if (!mime->hasText()) return std::nullopt;
            return mime->text().toUtf8();
        }
        const QString format = mimeType(type);
        if (!mime->hasFormat(format)) return std::nullopt;
        return mime->data(format);
    });
}

void QtPasteboard::publish() {
    if (owner_) {
        ownerHolds_ = owner_->own(X11SelectionOwner::Selection::clipboard, selectionFormats(items_));
        return;
    }
    auto* mime = new ItemsMimeData(items_);
    own_ = mime;
    publishing_ = true;
    clipboard_->setMimeData(mime); // the clipboard owns it now
    publishing_ = false;
}

qint64 QtPasteboard::clearContents() {
    return onGuiThread([this]() -> qint64 {
        qint64 count = 0;
        {
            std::lock_guard lock(mutex_);
            count = ++count_;
        }
        if (clipboard_) {
            items_.clear();
            publish();
        }
        noteOwnChange(count);
        return count;
    });
}

bool QtPasteboard::writeItems(const QList<PasteboardItem>& items) {
    return onGuiThread([this, &items]() -> bool {
        if (!clipboard_ || items.isEmpty()) return false;
        if (!isOwn()) items_.clear(); // someone else's content is replaced, not merged
        items_.append(items);
        publish();
        noteOwnChange(changeCount());
        return true;
    });
}

bool QtPasteboard::supportsPrimarySelection() const {
    return onGuiThread([this] { return clipboard_ && clipboard_->supportsSelection(); });
}

std::optional<QString> QtPasteboard::primarySelectionText() const {
    return onGuiThread([this]() -> std::optional<QString> {
        if (!clipboard_ || !clipboard_->supportsSelection()) return std::nullopt;
        const QString text = clipboard_->text(QClipboard::Selection);
        if (text.isEmpty()) return std::nullopt;
        return text;
    });
}

bool QtPasteboard::setPrimarySelectionText(const QString& text) {
    return onGuiThread([this, text] {
        if (!clipboard_ || !clipboard_->supportsSelection()) return false;
        if (owner_) {
            PasteboardItem item;
            item.setString(text);
            return owner_->own(X11SelectionOwner::Selection::primary, selectionFormats({item}));
        }
        clipboard_->setText(text, QClipboard::Selection);
        return true;
    });
}

} // namespace ostrel
