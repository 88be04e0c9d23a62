// A pasteboard of any items and data: the payload reader gives one material or none, never one
// from a pasteboard marked secret, only local files as files, only an http(s) address as a web
// address and only trimmed, non-empty text.
#include "FuzzInput.h"
#include "capture/ClipboardPayload.h"
#include "platform/Pasteboard.h"
#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ostrel;

namespace {

// Lines of one type-choosing byte and the data; an empty line starts the next item.
class FuzzPasteboard final : public Pasteboard {
public:
    explicit FuzzPasteboard(QByteArrayView bytes) {
        static const QStringList known = {PasteboardType::string,
                                          PasteboardType::html,
                                          PasteboardType::rtf,
                                          PasteboardType::png,
                                          PasteboardType::tiff,
                                          PasteboardType::jpeg,
                                          PasteboardType::fileURL,
                                          PasteboardType::url,
                                          PasteboardType::concealed,
                                          PasteboardType::transient,
                                          QStringLiteral("x-kde-passwordManagerHint")};
        items_.append(QMap<QString, QByteArray>());
        for (const QByteArray& line : bytes.toByteArray().split('\n')) {
            if (line.isEmpty()) {
                items_.append(QMap<QString, QByteArray>());
                continue;
            }
            const QString& type = known[qsizetype(quint8(line[0])) % known.size()];
            if (!items_.last().contains(type)) items_.last().insert(type, line.mid(1));
        }
    }

    qint64 changeCount() const override { return 1; }
    std::optional<QList<QStringList>> itemTypes() const override {
        QList<QStringList> types;
        for (const auto& item : items_) types.append(item.keys());
        return types;
    }
    std::optional<QByteArray> data(int item, const QString& type) const override {
        if (item < 0 || item >= items_.size() || !items_[item].contains(type)) return std::nullopt;
        return items_[item].value(type);
    }
    qint64 clearContents() override { return 1; }
    bool writeItems(const QList<PasteboardItem>&) override { return false; }

    bool marked() const {
        for (const auto& item : items_)
            for (const QString& type : item.keys())
                if (type == PasteboardType::concealed || type == PasteboardType::transient ||
                    type == QLatin1String("x-kde-passwordManagerHint"))
                    return true;
        return false;
    }

private:
    QList<QMap<QString, QByteArray>> items_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const bool rooted = (AppPaths::setTestRoot(dir.path()), true);
    (void)rooted;
    const FuzzPasteboard pasteboard(fuzz::view(data, size));
    ClipboardPayload::hasCapturableType(pasteboard);
    for (const bool skipImage : {true, false}) {
        const ClipboardPayload payload = ClipboardPayload::read(pasteboard, skipImage);
        using Kind = ClipboardPayload::Kind;
        if (pasteboard.marked()) fuzz::check(payload.kind == Kind::none, "a secret copy was read");
        switch (payload.kind) {
        case Kind::image:
            fuzz::check(!skipImage && payload.urls.size() == 1 && payload.urls[0].isLocalFile(), "an image not cached");
            QFile::remove(payload.urls[0].toLocalFile());
            break;
        case Kind::fileURLs:
            fuzz::check(!payload.urls.isEmpty(), "files without a file");
            for (const QUrl& url : payload.urls) fuzz::check(url.isLocalFile(), "a file that is not local");
            break;
        case Kind::webURL:
            fuzz::check(payload.urls.size() == 1 && payload.urls[0].isValid() &&
                            (payload.urls[0].scheme() == QLatin1String("http") ||
                             payload.urls[0].scheme() == QLatin1String("https")),
                        "a web address that is not one");
            break;
        case Kind::plainText:
            fuzz::check(!payload.text.isEmpty() && payload.text == payload.text.trimmed(), "untrimmed or empty text");
            break;
        case Kind::none:
            break;
        }
    }
    return 0;
}
