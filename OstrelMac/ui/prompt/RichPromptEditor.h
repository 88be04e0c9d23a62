#pragma once
// The prompt builder's text area. The panel owns the prompt as one plain string in which a
// material is named by a token in square brackets ("[notes.pdf]", or "[name: "excerpt"]"); the
// editor shows each token that names one of the panel's materials as a chip, turns tokens the
// user types into chips, offers the materials by name in a popup after an unclosed "[", and
// hands pasted or dropped files, images and web addresses to the panel instead of inserting
// them.
//
// The panel keeps the text: it calls setText() when its text changes (a rebuild happens only
// when the editor's own plain form differs) and listens to textEdited() for the user's edits.

#include "history/PromptMaterial.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QListWidget;
class QKeyEvent;

namespace ostrel {

class PromptTextView;

class RichPromptEditor : public QWidget {
    Q_OBJECT
public:
    explicit RichPromptEditor(QWidget* parent = nullptr);
    ~RichPromptEditor() override;

    // The bound text in token form. Setting a text that differs from the editor's plain form
    // rebuilds the chips and keeps the caret where it was (or at the end when the text is shorter).
    const QString& text() const { return text_; }
    void setText(const QString& text);

    // Candidates for chips and for the popup, in the panel's order. Existing chips keep the
    // values they were made with; a token that names a new material becomes a chip at the next edit.
    const QList<PromptMaterial>& materials() const { return materials_; }
    void setMaterials(QList<PromptMaterial> materials);

    // True while a file drag hovers over the editor (set after the drag event has returned).
    bool isDropTargeted() const { return isDropTargeted_; }

    // Files pasted or dropped (an image paste passes the saved image file), a pasted web
    // address, and the confirmation text of such a paste. Read when they happen, so they may be
    // replaced at any time.
    std::function<void(const QList<QUrl>&)> onFileDrop;
    std::function<void(const QUrl&)> onURLPaste;
    std::function<void(const QString&)> onPasteToast;

    PromptTextView* textView() const { return textView_; }

    // The popup, for the panel's layout and for tests: null while hidden.
    QWidget* autocompleteWindow() const;
    const QList<PromptMaterial>& autocompleteMatches() const { return acMatches_; }
    // The selected row, -1 when none.
    int autocompleteSelectedRow() const;

signals:
    // The user's edit changed the plain form; text() already holds it.
    void textEdited(const QString& text);
    void dropTargetedChanged(bool targeted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleTextChange();
    void handleCaretMove();
    void convertTypedTokens();
    void updateAutocomplete();
    void showAutocomplete();
    void hideAutocomplete();
    bool handleAutocompleteKey(QKeyEvent* event);
    void acceptSelectedRow();
    void insertChip(const PromptMaterial& material);
    void writeBackText();
    void rebuildFromText();

    PromptTextView* textView_ = nullptr;
    QString text_;
    QList<PromptMaterial> materials_;
    bool isDropTargeted_ = false;

    QPointer<QWidget> acWindow_;
    QListWidget* acList_ = nullptr;
    QList<PromptMaterial> acMatches_;
    int acBracketLocation_ = 0;
    bool isReplacingChip_ = false;
    // The document's revision and the caret when the popup was last shown: a caret move at
    // the same revision is no edit.
    int handledRevision_ = -1;
    int acCaret_ = -1;
};

} // namespace ostrel
