#pragma once
// The card of a finished dictation turn: the transcript cleaned of the markers and echoed
// selections the turn added, its translation, the materials captured during the turn (images,
// files and selected texts, which open in previews or drag out as files) and an action bar to
// download the recording, retry, and copy the transcript or the full draft. Its hosts (the
// recording manager, the dashboard and the history page) give every input; closing is theirs.
//
// Everything shown is derived from the inputs, the active namespace's history and the
// interface language, and follows their changes at once.

#include "history/HistoryItem.h"
#include "history/SerializedDLMaterial.h"
#include "platform/WindowServer.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace ostrel {

class HistoryStore;
class Loc;
class NamespaceCoordinator;
class WidgetWindowManager;

class TranscriptWidgetView : public QWidget {
    Q_OBJECT
public:
    enum class CopyTarget { transcript, draft };

    struct Content {
        QString original;
        std::optional<QString> translated;
        std::function<void()> onRetry;
        std::optional<QUuid> itemId;
        QList<SerializedDLMaterial> materials;
        QList<QImage> materialImages;
        QList<TranscriptImageAttachment> materialImageAttachments;
        std::optional<QString> fullDraftText;
        std::function<void()> onClose;
        // Where the history store comes from; the application's coordinator when none is given.
        NamespaceCoordinator* coordinator = nullptr;
    };

    struct SelectedTextItem {
        QString text;
        std::optional<QString> source;
        friend bool operator==(const SelectedTextItem&, const SelectedTextItem&) = default;
    };
    struct FileItem {
        QString path; // trimmed
        QString name;
        friend bool operator==(const FileItem&, const FileItem&) = default;
    };

    explicit TranscriptWidgetView(Content content, QWidget* parent = nullptr);

    // ---- Derived values (pure) ----
    static QList<SelectedTextItem> selectedTextItems(const QList<SerializedDLMaterial>& materials);
    static QList<FileItem> fileItems(const QList<SerializedDLMaterial>& materials, const Loc& loc);
    static int imageMaterialCount(const QList<SerializedDLMaterial>& materials);
    // `text` without the "[Captured n image(s)]" marker (English or Chinese) for `count` images,
    // when it is the whole text or follows two line feeds at its end.
    static QString removingCapturedImagesMarker(const QString& text, int count);
    // `text` without the selections the turn echoed at its end, longest first, each after one
    // of the line breaks "\n\n", "\n", "\r\n\r\n", "\r\n"; repeated while one matches.
    static QString removingEchoedSelections(const QString& text, const QList<SelectedTextItem>& items);
    static QString displayTranscript(const QString& original, const QList<SerializedDLMaterial>& materials);
    static std::optional<QString> composedDraft(const QString& displayTranscript,
                                                const QList<SerializedDLMaterial>& materials, const Loc& loc);
    // The draft offered by Copy Draft: the first of the full draft and the composed draft that,
    // cleaned up and trimmed, is not empty and differs from the display transcript.
    static std::optional<QString> draftText(const std::optional<QString>& fullDraftText,
                                            const std::optional<QString>& composedDraft,
                                            const QString& displayTranscript);
    // Cuts a trailing "\n\n[Image]\n" / "\n\n[Images]\n" block of absolute paths; "[Image]" or
    // "[Images]" alone becomes empty.
    static QString draftCleanup(const QString& text);
    // The stored recording's file in `folder`: only a bare name, and only inside the folder.
    static std::optional<QString> containedRecordingPath(const QString& folder, const std::optional<QString>& name);
    // Reads the recording of the item `itemID` of `store` off the GUI thread, through no link,
    // then asks where to save it (the save panel, as a sheet of `sheetParent` while that is still
    // there) and writes it there. Nothing when the item has none or it cannot be read.
    static void saveStoredRecording(HistoryStore* store, const QUuid& itemID, QWidget* sheetParent = nullptr);

    // ---- Derived values of this widget ----
    const Content& content() const { return content_; }
    QList<SelectedTextItem> selectedTextItems() const { return selectedTextItems(content_.materials); }
    QList<SelectedTextItem> visibleSelectedTextItems() const;
    QList<FileItem> fileItems() const;
    QString displayTranscript() const { return displayTranscript(content_.original, content_.materials); }
    std::optional<QString> draftText() const;
    HistoryStore* historyStore() const;
    // The recording's path when the item, its store and a contained recording name exist.
    std::optional<QString> recordingPath() const;
    // Whether the bar offers the recording: the history's record names one, and the check of the
    // file, on the history's queue after its writes, has not found it missing. Nothing is opened
    // here: this is asked on the GUI thread at every build of the bar.
    bool isRecordingAvailable() const;

    // The images of the materials once the host has read them (decoded off the main thread);
    // the strip shows them from then on.
    void setMaterialImages(QList<QImage> images, QList<TranscriptImageAttachment> attachments);

    // ---- View state ----
    const std::optional<CopyTarget>& copiedTarget() const { return copiedTarget_; }
    bool showsAllSelectedTexts() const { return showsAllSelectedTexts_; }
    void toggleShowsAllSelectedTexts();

    // ---- Actions ----
    void downloadRecording();
    void retry();
    void copyText();
    void copyDraft();
    void closeWidget();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NamespaceCoordinator* coordinator() const;
    // The item of the active history this widget shows; none without one.
    const HistoryItem* storedItem() const;
    void observeSources();
    void observeStore();
    void rebuild();
    void rebuildActionBar();
    // Starts the check of the recording the record names now, unless it is the one last checked.
    void checkRecording();
    void rebuildMaterials();
    QWidget* makeHeader();
    QWidget* makeTextSection();
    QWidget* makeMaterialsSection();
    QWidget* makeActionBar();
    void copy(const QString& text, CopyTarget target);

    Content content_;
    std::optional<CopyTarget> copiedTarget_;
    bool showsAllSelectedTexts_ = false;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> body_;
    QVBoxLayout* scrollColumn_ = nullptr;
    QPointer<QWidget> materialsSection_;
    QPointer<QWidget> actionBar_;
    QPointer<QObject> storeObserved_;
    QMetaObject::Connection storeConnection_;
    // The recording last checked on disk, and whether the check found it missing.
    std::optional<QString> checkedRecording_;
    bool checkedRecordingMissing_ = false;
};

// Raises the open widget under `key`, else opens one for `content` (its close action bound to
// its own panel), sized for whether it shows materials. The view it opened; none when it raised one.
TranscriptWidgetView* showTranscriptWidgetWindow(WidgetWindowManager& widgets, const QString& key,
                                                 TranscriptWidgetView::Content content,
                                                 const std::optional<Screen>& screen, int level);

} // namespace ostrel
