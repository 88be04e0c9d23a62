#pragma once
// The main window's dictionary page: the words transcription should recognise, added, corrected,
// switched on or off, deleted after a confirmation and searched. Every read and write goes to the
// dictionary provider; the page reloads its list whenever the provider announces a change (which
// also covers account switches). Each word is a DictionaryTermCell. Main thread only.

#include "history/DictionaryStore.h"
#include "runtime/NotificationCenter.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;

class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ostrel {

class DictionaryProvider;

class DictionaryTermCell : public QWidget {
    Q_OBJECT
public:
    DictionaryTermCell(DictionaryEntry entry, std::function<void()> onToggle, std::function<void()> onEdit,
                       std::function<void()> onDelete, QWidget* parent = nullptr);

    const DictionaryEntry& entry() const { return entry_; }
    bool isHovered() const { return hovered_; }
    QLabel* termLabel() const { return term_; }
    QAbstractButton* toggleButton() const { return toggle_; }
    QAbstractButton* editButton() const { return edit_; }
    QAbstractButton* deleteButton() const { return delete_; }
    // The secondary-click menu, built anew from the entry.
    QMenu* makeContextMenu(QWidget* parent) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovered(bool hovered);
    void fitTerm();

    DictionaryEntry entry_;
    std::function<void()> onToggle_, onEdit_, onDelete_;
    bool hovered_ = false;
    QLabel* term_ = nullptr;
    QWidget* actions_ = nullptr;
    QAbstractButton* toggle_ = nullptr;
    QAbstractButton* edit_ = nullptr;
    QAbstractButton* delete_ = nullptr;
};

// The list the page shows: sorted newest change first (stable), narrowed by the query trimmed of
// spaces and tabs and compared in lower case against each term and variant.
QList<DictionaryEntry> filteredDictionaryEntries(const QList<DictionaryEntry>& entries, const QString& searchText);
// Whether the submit button is enabled: a word left after trimming spaces and tabs, and a store.
bool dictionaryCanAdd(const QString& draftTerm, bool available);

class DictionaryView : public QWidget {
    Q_OBJECT
public:
    explicit DictionaryView(DictionaryProvider* provider = nullptr, QWidget* parent = nullptr);
    ~DictionaryView() override;

    const QList<DictionaryEntry>& entries() const { return entries_; }
    QList<DictionaryEntry> filteredEntries() const;
    bool canAdd() const;
    const std::optional<QString>& editingID() const { return editingID_; }
    const std::optional<DictionaryEntry>& deleteCandidate() const { return deleteCandidate_; }
    bool saveError() const { return bool(saveAlert_); }

    // Saves and deletes end when the store has written them (or failed, with the alert shown).
    QCoro::Task<void> submitDraft();
    void cancelEditing();
    QCoro::Task<void> toggleEntry(DictionaryEntry entry);
    void beginEditing(const DictionaryEntry& entry);
    void requestDelete(const DictionaryEntry& entry);
    QCoro::Task<void> confirmDelete();
    void reload();

    QLineEdit* termField() const { return draft_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* submitButton() const { return submit_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* countBadge() const { return count_; }
    QLabel* emptyText() const { return emptyText_; }
    QWidget* unavailableNotice() const { return unavailable_; }
    QList<DictionaryTermCell*> cells() const;
    QMessageBox* deleteConfirmation() const { return deleteAlert_; }
    QMessageBox* saveFailureAlert() const { return saveAlert_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void retranslate();
    void refresh();
    void layoutGrid();
    void showSaveError();

    DictionaryProvider& provider_;
    QList<DictionaryEntry> entries_;
    std::optional<QString> editingID_;
    std::optional<DictionaryEntry> deleteCandidate_;

    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* unavailable_ = nullptr;
    QLabel* unavailableText_ = nullptr;
    QLabel* termLabel_ = nullptr;
    QLineEdit* draft_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* submit_ = nullptr;
    QLabel* hint_ = nullptr;
    QLineEdit* search_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* grid_ = nullptr;
    QList<DictionaryTermCell*> cells_;
    QPointer<QMessageBox> deleteAlert_;
    QPointer<QMessageBox> saveAlert_;
    NotificationToken changes_;
};

} // namespace ostrel
