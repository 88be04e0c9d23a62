#pragma once
// The general pasteboard over QClipboard. Its change count is its own: it moves when the
// clipboard changes hands (dataChanged from anyone else) and when this program clears it; a
// write after a clear keeps the count, as the platform's pasteboard does. macOS type names map
// to MIME types (text/plain, text/html, image/png, text/uri-list for file URLs ...); other
// names travel as their own format names. The concealed marker is the KDE password-manager
// hint "x-kde-passwordManagerHint" = "secret". The clipboard holds one item: several written
// items share it (the first item's data per type, every item's file URL in the URI list), and
// promised data is handed over only when a reader asks for it. On X11 what this program puts
// there is served by an X11SelectionOwner, off the GUI thread, which also counts the transfers
// to readers (the receipt of a paste); elsewhere Qt's clipboard serves it. Used from the GUI
// thread; other threads are served through it.

#include "platform/Pasteboard.h"

#include <QPointer>

#include <memory>

class QClipboard;
class QMimeData;

namespace ostrel {

class X11SelectionOwner;

class QtPasteboard final : public Pasteboard {
    Q_OBJECT
public:
    explicit QtPasteboard(QObject* parent = nullptr);
    ~QtPasteboard() override;

    qint64 changeCount() const override;
    std::optional<QList<QStringList>> itemTypes() const override;
    std::optional<QByteArray> data(int item, const QString& type) const override;
    qint64 clearContents() override;
    bool writeItems(const QList<PasteboardItem>& items) override;
    bool supportsPrimarySelection() const override;
    std::optional<QString> primarySelectionText() const override;
    bool setPrimarySelectionText(const QString& text) override;
    std::optional<quint64> ownContentFetches() const override;
    bool handOverToClipboardManager(std::chrono::milliseconds limit) override;

    // The MIME type a pasteboard type travels as, and back.
    static QString mimeType(const QString& pasteboardType);
    static QString pasteboardType(const QString& mimeType);

private:
    template <typename F>
    auto onGuiThread(F fn) const;
    bool isOwn() const;
    void publish();

    QClipboard* clipboard_ = nullptr;
    mutable std::mutex mutex_; // guards count_
    qint64 count_ = 1;
    QList<PasteboardItem> items_; // what this program put there since its last clear
    QPointer<QMimeData> own_;     // the data object it handed the clipboard
    bool publishing_ = false;
    std::unique_ptr<X11SelectionOwner> owner_; // X11 only
    bool ownerHolds_ = false;                  // the owner took the clipboard at the last write
};

} // namespace ostrel
