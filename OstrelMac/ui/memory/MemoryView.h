#pragma once
// The main window's memory page: the controls column (header, Memory Link warning, search field,
// source and tag chips, the selected-tags and entity bars, the view-mode picker) above the content
// of the mode (source or tag cards, the Recent list with its selection, the search results, the
// hidden and deleted lists), the selection bar or undo banner at the bottom, the detail sheet,
// the action-failed alert and the tag deletion dialog. Everything it shows comes from its
// MemoryViewState. Main thread only.

#include "ui/memory/MemoryViewState.h"

#include <QCache>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace ostrel {

class HistoryStore;
class Loc;

// "Today 14:05", "Yesterday 09:12", or the medium date with the short time.
QString memoryTimestampLabel(const QDateTime& date, const QDateTime& now);
QString memoryTimestampLabel(const QDateTime& date);

// The picture of a memory's evidence image, through one process-wide cache keyed by the file's
// path; nothing without a store, for an id that is not a UUID, a name that is not a bare file
// name, or a file that cannot be read or decoded. Failures are not remembered.
std::optional<QImage> loadMemoryThumbnail(const HistoryStore* store, const QString& historyItemID,
                                          const std::optional<QString>& imageRef);

// The deleted row's countdown of the 30 days a deleted memory is kept.
QString deletedMemoryRetentionText(const DeletedMemoryRecord& record, const QDateTime& now, const Loc& loc);

// A rounded box drawn by hand: the page builds hundreds, and a style sheet costs a parse each.
class MemoryPanel : public QWidget {
    Q_OBJECT
public:
    explicit MemoryPanel(QWidget* parent = nullptr);
    void setLook(const QColor& fill, const QColor& border, double borderWidth, double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor border_;
    double borderWidth_ = 0;
    double radius_ = 0;
};

// A memory as a card-like row: thumbnail, title with its badges, summary, source, tags, date.
class MemoryRow : public MemoryPanel {
    Q_OBJECT
public:
    MemoryRow(const MemoryPacket& packet, const HistoryStore* store, QWidget* parent = nullptr);
    static QString title(const MemoryPacket& packet);
    static QString summary(const MemoryPacket& packet);
    bool hasThumbnail() const { return hasThumbnail_; }
    double drawnOpacity() const { return opacity_; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool hasThumbnail_ = false;
    double opacity_ = 1.0;
};

class HiddenMemoryRow : public QWidget {
    Q_OBJECT
public:
    HiddenMemoryRow(const MemoryPacket& packet, const HistoryStore* store, std::function<void()> onTap,
                    std::function<void()> onUnhide, QWidget* parent = nullptr);
    QAbstractButton* unhideButton() const { return unhide_; }

private:
    QAbstractButton* unhide_ = nullptr;
};

class DeletedMemoryRow : public MemoryPanel {
    Q_OBJECT
public:
    DeletedMemoryRow(const DeletedMemoryRecord& record, const QDateTime& now, std::function<void()> onRestore,
                     QWidget* parent = nullptr);
    QAbstractButton* restoreButton() const { return restore_; }
    QString retentionText() const;

private:
    QAbstractButton* restore_ = nullptr;
    QLabel* retention_ = nullptr;
};

// A collapsible card of one source's or one tag's memories.
class MemoryGroupCard : public MemoryPanel {
    Q_OBJECT
public:
    enum class Kind { source, tag };
    MemoryGroupCard(Kind kind, const QString& name, const QList<MemoryPacket>& packets, const HistoryStore* store,
                    const QDateTime& now, std::function<void(const MemoryPacket&)> onTapCapture,
                    std::function<void()> onDeleteTag, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void toggleExpanded();
    QString subtitle() const;
    const QList<QString>& previewTags() const { return previewTags_; }
    QAbstractButton* deleteButton() const { return delete_; }
    // The capture rows while expanded.
    QList<QWidget*> captureRows() const;

    // At most four distinct display tags of the packets, in order (all when fewer than five).
    static QList<QString> previewTagsOf(const QList<MemoryPacket>& packets);
    static QDateTime latestDate(const QList<MemoryPacket>& packets, const QDateTime& now);

signals:
    void expandedChanged(bool expanded);

private:
    Kind kind_;
    QList<MemoryPacket> packets_;
    const HistoryStore* store_;
    QDateTime now_;
    std::function<void(const MemoryPacket&)> onTapCapture_;
    QList<QString> previewTags_;
    bool expanded_ = false;
    QWidget* rows_ = nullptr;
    QLabel* chevron_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QAbstractButton* delete_ = nullptr;
};

// The detail of one memory: its window capture with the gaze, other evidence pictures, the
// organizer's summary and screen text, the turn's words, the source, tags, objects and recall
// phrases, and debug fields; hide or show and delete in its footer. It writes nothing itself.
class MemoryDetailView : public QDialog {
    Q_OBJECT
public:
    MemoryDetailView(const MemoryPacket& packet, const HistoryStore* store, bool organized,
                     std::function<void()> onForget, std::function<void()> onHide,
                     std::function<void(const QString&)> onEntityTap, std::function<void()> onClose,
                     QWidget* parent = nullptr);
    const MemoryPacket& packet() const { return packet_; }
    bool showsWindowImage() const { return showsWindow_; }
    int evidenceCardCount() const { return evidenceCards_; }

    static QList<MemoryPacket::Evidence::Item> imageItems(const MemoryPacket& packet);
    static std::optional<MemoryPacket::Evidence::Item> primaryImageItem(const MemoryPacket& packet);
    static QList<MemoryPacket::Evidence::Item> otherImageItems(const MemoryPacket& packet);
    static QString evidenceLabel(const MemoryPacket::Evidence::Item& item);
    static bool showsPolishedText(const MemoryPacket& packet);
    // A uniform picture (a black capture): the variance of 144 sampled luminances below 0.0008.
    static bool isBlankImage(const QImage& image);
    // Web links, and local documents that exist and are not programs.
    static bool canOpenSourceURL(const QUrl& url);
    static void openSourceURL(const QString& text);

private:
    MemoryPacket packet_;
    bool showsWindow_ = false;
    int evidenceCards_ = 0;
};

// The detail view's captioned text: the caption in upper case over the body.
QList<QWidget*> detailBlock(const QString& title, const QString& text, double size, const QColor& color);
// The full date with the time of the user's locale (the detail's debug field).
QString memoryFullDateText(const QDateTime& date);

class MemoryView : public QWidget {
    Q_OBJECT
public:
    explicit MemoryView(QWidget* parent = nullptr);
    explicit MemoryView(MemoryViewState::Dependencies dependencies, QWidget* parent = nullptr);
    ~MemoryView() override;

    MemoryViewState& state() { return *state_; }

    // Parts the tests and the gallery read.
    QLabel* countBadge() const { return count_; }
    QLabel* storageBadge() const { return storage_; }
    QLabel* organizingLabel() const { return organizing_; }
    QWidget* linkWarning() const { return linkWarning_; }
    QLineEdit* searchField() const { return search_; }
    QList<QAbstractButton*> sourceChips() const;
    QList<QAbstractButton*> tagChips() const;
    QWidget* selectedTagsBar() const { return tagsBar_; }
    QWidget* entityBar() const { return entityBar_; }
    QList<QAbstractButton*> modeSegments() const;
    QWidget* contentWidget() const { return content_; }
    // The group cards the content has built so far.
    QList<MemoryGroupCard*> groupCards() const;
    QWidget* selectionBar() const { return selectionBar_; }
    QWidget* undoBanner() const { return undoBanner_; }
    QMessageBox* actionAlert() const { return alert_; }
    QMessageBox* tagDeleteDialog() const { return tagDialog_; }
    MemoryDetailView* detailSheet() const { return detail_; }
    // The text of the placeholder the content shows, when it shows one.
    std::optional<QString> placeholderText() const;
    // Draws the page from the state now (it otherwise follows on the next turn of the loop).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void scheduleRefresh();
    void refreshControls();
    void refreshContent();
    void refreshOverlays();
    void refreshDialogs();
    QWidget* placeholder(const QString& symbol, const QString& message);
    QWidget* buildContent();
    QWidget* lazyList(int count, std::function<QWidget*(int)> make);
    QWidget* captureRow(const MemoryPacket& packet);
    QWidget* searchResultsList();
    // A card opened as the reader left it: the page redraws its content on every change, and a
    // card stays open for as long as its group stays in the list.
    MemoryGroupCard* groupCard(MemoryGroupCard::Kind kind, const QString& key, const QString& name,
                               const QList<MemoryPacket>& packets, const QDateTime& now,
                               std::function<void()> onDeleteTag);

    MemoryViewState* state_ = nullptr;
    bool refreshQueued_ = false;
    QLabel* count_ = nullptr;
    QLabel* storage_ = nullptr;
    QWidget* organizingBox_ = nullptr;
    QLabel* organizing_ = nullptr;
    QWidget* linkWarning_ = nullptr;
    QLabel* linkWarningText_ = nullptr;
    QWidget* storageBadge_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* sourceRow_ = nullptr;
    QWidget* tagRowBox_ = nullptr;
    QWidget* tagRow_ = nullptr;
    QWidget* tagsBar_ = nullptr;
    QWidget* entityBar_ = nullptr;
    QWidget* modePicker_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* content_ = nullptr;
    std::optional<QString> placeholderText_;
    QSet<QString> expandedCards_;
    QWidget* selectionBar_ = nullptr;
    QWidget* undoBanner_ = nullptr;
    QPointer<QMessageBox> alert_;
    QPointer<QMessageBox> tagDialog_;
    QPointer<MemoryDetailView> detail_;
    std::optional<QString> detailFor_;
};

} // namespace ostrel
