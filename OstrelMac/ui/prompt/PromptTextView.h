#pragma once
// The text view inside the prompt editor. Pasting an image, files or a web address, and
// dropping files, hand them to the callbacks instead of inserting anything; other pastes and
// drops insert plain text only.

#include <QList>
#include <QString>
#include <QTextEdit>
#include <QUrl>
#include <functional>

namespace ostrel {

class PromptTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit PromptTextView(QWidget* parent = nullptr);

    // The file URLs of a paste or a drop (an image paste gives its saved image file).
    std::function<void(const QList<QUrl>&)> onFileDrop;
    std::function<void(const QUrl&)> onURLPaste;
    // The confirmation text of a material paste, already localised.
    std::function<void(const QString&)> onPasteToast;
    // True when a file drag enters; false whenever any drag leaves or drops.
    std::function<void(bool)> onDragStateChanged;

    // Pastes what the desktop's pasteboard holds.
    void pasteFromPasteboard();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
};

// The file URLs a drag offers, in order; empty when it offers none.
QList<QUrl> draggedFileURLs(const QMimeData* data);

} // namespace ostrel
