#include "ui/prompt/RichPromptEditor.h"

#include "runtime/Executor.h"
#include "ui/prompt/ChipAttachment.h"
#include "ui/prompt/PromptTextView.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

RichPromptEditor::RichPromptEditor(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    textView_ = new PromptTextView(this);
    layout->addWidget(textView_);

    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    textView_->setUndoRedoEnabled(true);
    textView_->setAutoFillBackground(false);
    textView_->viewport()->setAutoFillBackground(false);
    textView_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    textView_->document()->setDocumentMargin(10);
    textView_->setFont(promptTypingFormat().font());
    textView_->setTextColor(QColor(0x1E, 0x29, 0x3B));
    ChipTextObject::registerOn(*textView_->document());
    makePromptAttributedString(*textView_->document(), text_, materials_);
    textView_->setCurrentCharFormat(promptTypingFormat());

    // The callbacks read the editor's current ones when they run.
    QPointer<RichPromptEditor> self(this);
    textView_->onFileDrop = [self](const QList<QUrl>& files) {
        if (self && self->onFileDrop) self->onFileDrop(files);
    };
    textView_->onURLPaste = [self](const QUrl& url) {
        if (self && self->onURLPaste) self->onURLPaste(url);
    };
    textView_->onPasteToast = [self](const QString& text) {
        if (self && self->onPasteToast) self->onPasteToast(text);
    };
    textView_->onDragStateChanged = [self](bool targeted) {
        // After the drag event has returned.
        auto apply = [self, targeted] {
            if (!self || self->isDropTargeted_ == targeted) return;
            self->isDropTargeted_ = targeted;
            emit self->dropTargetedChanged(targeted);
        };
        auto main = Executor::main();
        if (!main || !main->post(apply)) apply();
    };

    connect(textView_, &QTextEdit::textChanged, this, [this] { handleTextChange(); });
    connect(textView_, &QTextEdit::cursorPositionChanged, this, [this] { handleCaretMove(); });
    textView_->installEventFilter(this);
}

RichPromptEditor::~RichPromptEditor() { hideAutocomplete(); }

void RichPromptEditor::setText(const QString& text) {
    text_ = text;
    if (plainPromptText(*textView_->document()) == text) return;
    rebuildFromText();
}

void RichPromptEditor::setMaterials(QList<PromptMaterial> materials) { materials_ = std::move(materials); }

void RichPromptEditor::rebuildFromText() {
    // A rebuild from outside leaves no popup over text it no longer describes.
    hideAutocomplete();
    const int caret = textView_->textCursor().position();
    isReplacingChip_ = true;
    makePromptAttributedString(*textView_->document(), text_, materials_);
    QTextCursor cursor(textView_->document());
    cursor.setPosition(std::min(caret, int(editorString(*textView_->document()).size())));
    textView_->setTextCursor(cursor);
    textView_->setCurrentCharFormat(promptTypingFormat());
    isReplacingChip_ = false;
}

void RichPromptEditor::writeBackText() {
    const QString plain = plainPromptText(*textView_->document());
    if (plain == text_) return;
    text_ = plain;
    emit textEdited(text_);
}

void RichPromptEditor::handleTextChange() {
    if (isReplacingChip_) return;
    convertTypedTokens();
    writeBackText();
    updateAutocomplete();
}

void RichPromptEditor::handleCaretMove() {
    if (isReplacingChip_) return;
    // Text typed right after a chip takes the prompt's format, not the chip's.
    if (chipOf(textView_->currentCharFormat())) textView_->setCurrentCharFormat(promptTypingFormat());
    // A move that is no edit leaves the popup's query behind: close it. The edit's own caret
    // move sees a newer revision, or the caret where the edit put it.
    if (!acWindow_) return;
    if (textView_->document()->revision() != handledRevision_) return;
    if (textView_->textCursor().position() == acCaret_) return;
    hideAutocomplete();
}

void RichPromptEditor::convertTypedTokens() {
    QTextDocument& document = *textView_->document();
    isReplacingChip_ = true;
    const int before = textView_->textCursor().position();
    const QString beforeText = editorString(document);
    const int caret = ostrel::convertTypedTokens(document, materials_, before);
    if (editorString(document) != beforeText || caret != before) {
        QTextCursor cursor(&document);
        cursor.setPosition(caret);
        textView_->setTextCursor(cursor);
        textView_->setCurrentCharFormat(promptTypingFormat());
    }
    isReplacingChip_ = false;
}

void RichPromptEditor::updateAutocomplete() {
    const QString string = editorString(*textView_->document());
    const int caret = std::min(int(string.size()), textView_->textCursor().position());
    std::optional<int> bracket;
    for (int i = caret - 1; i >= 0; --i) {
        if (string[i] == u']') break;
        if (string[i] == u'[') {
            bracket = i;
            break;
        }
    }
    if (!bracket) {
        hideAutocomplete();
        return;
    }
    const QString query = string.mid(*bracket + 1, caret - *bracket - 1).toLower();
    QList<PromptMaterial> matches;
    for (const PromptMaterial& m : materials_)
        if (query.isEmpty() || m.name.toLower().contains(query)) matches.append(m);
    if (matches.isEmpty()) {
        hideAutocomplete();
        return;
    }
    acBracketLocation_ = *bracket;
    acMatches_ = std::move(matches);
    showAutocomplete();
}

int RichPromptEditor::autocompleteSelectedRow() const { return acList_ ? acList_->currentRow() : -1; }

QWidget* RichPromptEditor::autocompleteWindow() const { return acWindow_.data(); }

void RichPromptEditor::acceptSelectedRow() {
    if (!acList_) return;
    const int row = acList_->currentRow();
    if (row < 0 || row >= acMatches_.size()) return;
    const PromptMaterial material = acMatches_[row];
    insertChip(material);
}

void RichPromptEditor::insertChip(const PromptMaterial& material) {
    QTextDocument& document = *textView_->document();
    const QString string = editorString(document);
    const int caret = std::min(int(string.size()), textView_->textCursor().position());
    // The "[" must still open the query at the caret: the caret may have been put elsewhere
    // while the popup stayed, and then there is nothing sound to replace.
    bool opens = false;
    for (int i = caret - 1; i >= 0; --i) {
        const QChar c = string[i];
        if (c == u']') break;
        if (c == QChar::ObjectReplacementCharacter) {
            QTextCursor probe(&document);
            probe.setPosition(i + 1);
            if (chipOf(probe.charFormat())) break;
        }
        if (c == u'[') {
            opens = i == acBracketLocation_;
            break;
        }
    }
    if (!opens) {
        hideAutocomplete();
        return;
    }
    isReplacingChip_ = true;
    QTextCursor cursor(&document);
    cursor.setPosition(acBracketLocation_);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), chipFormat(chipFor(material, {}, 0)));
    cursor.insertText(QStringLiteral(" "), promptTypingFormat());
    cursor.endEditBlock();
    QTextCursor caretCursor(&document);
    caretCursor.setPosition(std::min(acBracketLocation_ + 2, int(editorString(document).size())));
    textView_->setTextCursor(caretCursor);
    textView_->setCurrentCharFormat(promptTypingFormat());
    isReplacingChip_ = false;
    text_ = plainPromptText(document);
    emit textEdited(text_);
    hideAutocomplete();
}

bool RichPromptEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textView_ && event->type() == QEvent::KeyPress)
        if (handleAutocompleteKey(static_cast<QKeyEvent*>(event))) return true;
    return QWidget::eventFilter(watched, event);
}

bool RichPromptEditor::handleAutocompleteKey(QKeyEvent* event) {
    if (!acWindow_ || acMatches_.isEmpty() || !acList_) return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const int count = int(acMatches_.size());
    const int row = acList_->currentRow();
    switch (event->key()) {
    case Qt::Key_Down:
        acList_->setCurrentRow(row < 0 ? 0 : std::min(row + 1, count - 1));
        acList_->scrollToItem(acList_->currentItem());
        return true;
    case Qt::Key_Up:
        acList_->setCurrentRow(std::max(row - 1, 0));
        acList_->scrollToItem(acList_->currentItem());
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        acceptSelectedRow();
        return true;
    case Qt::Key_Escape:
        hideAutocomplete();
        return true;
    default:
        return false;
    }
}

} // namespace ostrel
