#include "ui/prompt/PromptTextView.h"

#include "capture/ClipboardPayload.h"
#include "foundation/Loc.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "ui/prompt/ChipAttachment.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextDocumentFragment>

namespace ostrel {

QList<QUrl> draggedFileURLs(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.append(url);
    return files;
}

PromptTextView::PromptTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setAcceptDrops(true);
}

void PromptTextView::pasteFromPasteboard() {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    const ClipboardPayload payload = ClipboardPayload::read(pasteboard);
    Loc& loc = Loc::shared();
    switch (payload.kind) {
    case ClipboardPayload::Kind::image:
        if (onFileDrop) onFileDrop(payload.urls);
        if (onPasteToast) onPasteToast(loc.t(QStringLiteral("widget.imageAdded")));
        return;
    case ClipboardPayload::Kind::fileURLs: {
        if (onFileDrop) onFileDrop(payload.urls);
        if (onPasteToast) {
            const QString name = payload.urls.isEmpty() ? loc.t(QStringLiteral("widget.file"))
                                                        : QFileInfo(payload.urls.first().path()).fileName();
            onPasteToast(loc.t(QStringLiteral("widget.fileAdded")).replace(QStringLiteral("%@"), name));
        }
        return;
    }
    case ClipboardPayload::Kind::webURL:
        if (onURLPaste && !payload.urls.isEmpty()) onURLPaste(payload.urls.first());
        if (onPasteToast) onPasteToast(loc.t(QStringLiteral("widget.urlAdded")));
        return;
    case ClipboardPayload::Kind::plainText:
    case ClipboardPayload::Kind::none:
        break;
    }
    // Ordinary text goes in as it was copied (the payload's text is trimmed), and never as
    // rich text. A concealed copy reads as none, but is still the user's own paste.
    if (const auto text = pasteboard.string(); text && !text->isEmpty()) insertPlainText(*text);
}

void PromptTextView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Paste) {
        if (!isReadOnly()) pasteFromPasteboard();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void PromptTextView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu's paste reads the desktop's pasteboard like the keyboard's.
    QMenu* menu = createStandardContextMenu(event->pos());
    for (QAction* action : menu->actions()) {
        if (!action->shortcut().matches(QKeySequence(QKeySequence::Paste))) continue;
        action->disconnect();
        connect(action, &QAction::triggered, this, [this] { pasteFromPasteboard(); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void PromptTextView::dragEnterEvent(QDragEnterEvent* event) {
    if (!draggedFileURLs(event->mimeData()).isEmpty()) {
        if (onDragStateChanged) onDragStateChanged(true);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void PromptTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (!draggedFileURLs(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void PromptTextView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (onDragStateChanged) onDragStateChanged(false);
    QTextEdit::dragLeaveEvent(event);
}

void PromptTextView::dropEvent(QDropEvent* event) {
    const QList<QUrl> files = draggedFileURLs(event->mimeData());
    if (onDragStateChanged) onDragStateChanged(false);
    if (!files.isEmpty()) {
        if (onFileDrop) onFileDrop(files);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTextEdit::dropEvent(event);
}

bool PromptTextView::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

void PromptTextView::insertFromMimeData(const QMimeData* source) {
    if (source && source->hasText()) insertPlainText(source->text());
}

QMimeData* PromptTextView::createMimeDataFromSelection() const {
    // Chips leave as their tokens, which turn back into chips where they are pasted.
    auto* data = new QMimeData;
    QTextDocument copy;
    const QTextDocumentFragment fragment = textCursor().selection();
    ChipTextObject::registerOn(copy);
    QTextCursor(&copy).insertFragment(fragment);
    data->setText(plainPromptText(copy));
    return data;
}

} // namespace ostrel
