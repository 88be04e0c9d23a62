#pragma once
// Text delivery into the application the user works in: which control has the focus and
// whether it takes text, pasting through the general pasteboard with Command+V (borrowing the
// user's pasteboard and giving it back), typing as Unicode key events when pasting fails, and
// images pasted the way the target application's profile prescribes.
//
// The GUI thread's: every wait between two steps is an awaited timer on the injected clock, so
// the thread's loop runs meanwhile and each step still comes after the wait before it. A direct
// delivery gives the pasteboard back later on the GUI thread.

#include "delivery/FocusSnapshot.h"
#include "delivery/PasteboardDeliverySessionCoordinator.h"
#include "delivery/PreparedInjectionInterruption.h"
#include "platform/Accessibility.h"
#include "platform/InputEvents.h"
#include "runtime/Geometry.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

class Pasteboard;
class PasteboardItem;

class TextInjector {
public:
    enum class InjectionResult { cgevent, clipboard, none };

    // Asked between the steps of a delivery; an answer stops it at once.
    using Checkpoint = std::function<std::optional<PreparedInjectionInterruption>()>;
    static Checkpoint neverInterrupt() {
        return [] { return std::optional<PreparedInjectionInterruption>(); };
    }
    // The wait between two typed chunks.
    using Pause = std::function<QCoro::Task<void>()>;

    struct PreparedTextDeliveryResult {
        InjectionResult textResult = InjectionResult::none;
        std::optional<PreparedInjectionInterruption> interruption;
        // The paste's chord went out but a key of it was caught on its way (see
        // InputEvents::postedKeysCaught): whether the text went in is not known, so it is not
        // typed after it (that could put it in twice) and the turn offers it instead.
        bool pasteCaught = false;
        friend bool operator==(const PreparedTextDeliveryResult&, const PreparedTextDeliveryResult&) = default;
    };

    struct ChunkedTypingResult {
        bool completed = false;
        int chunksPosted = 0;
        qsizetype unitsPosted = 0; // UTF-16 units in the posted chunks
        std::optional<PreparedInjectionInterruption> interruption;
        friend bool operator==(const ChunkedTypingResult&, const ChunkedTypingResult&) = default;
    };

    // What one delivery did with its text and images.
    struct DeliveryResult {
        InjectionResult textResult = InjectionResult::none;
        qint64 imagesExpected = 0;
        qint64 imagesAttempted = 0;
        qint64 imagesDispatched = 0;
        qint64 imagesSucceeded = 0;
        qint64 imagesStronglyConfirmed = 0;
        qint64 imagesWeaklyConsumed = 0;
        bool imageSkippedWhitelist = false;
        bool imagePathFallbackUsed = false;
        qint64 imagePathCount = 0;
        qint64 imageReceiptWaitMilliseconds = 0;
        // Why a delivery stopped part way, when it did.
        std::optional<PreparedInjectionInterruption> preparedInterruption;

        bool textDelivered() const { return textResult != InjectionResult::none; }
        friend bool operator==(const DeliveryResult&, const DeliveryResult&) = default;
    };

    // One saved pasteboard item: every type it offered, in its order, with its data.
    using SavedPasteboardItem = QList<std::pair<QString, QByteArray>>;

    // A delivery's hold on the user's pasteboard, from the save to the restore.
    struct PasteboardRestoreContext {
        QList<SavedPasteboardItem> savedItems;
        std::shared_ptr<PasteboardRestoreOwnership> ownership;
        PasteboardDeliverySessionCoordinator::Lease lease;
    };

    // Replaces the pasteboard paste of text deliveries when set (none in production).
    using ClipboardTextPaste =
        std::function<PreparedTextDeliveryResult(const QString& text, bool preparedSurface, const Checkpoint&)>;
    ClipboardTextPaste clipboardTextPaste;

    static constexpr int typingChunkUnits = 20;
    static inline const QString receiptLayerKey = QStringLiteral("delivery.receiptLayer");

    virtual ~TextInjector() = default;
    static TextInjector& shared();
    // The same, kept alive by the caller: a delivery under way holds it to its end.
    static std::shared_ptr<TextInjector> sharedOwned();

    // ---- What the dictation delivery calls (tests stand in for them) ----
    // Activates the snapshot's application and answers whether it came to the front.
    virtual QCoro::Task<bool> activateTarget(FocusSnapshot target);
    // A text without images: dictionary replacements applied, pasteboard given back later.
    // Both stop (nothing more posted, the pasteboard given back) once the application that was
    // in front at their first step no longer is.
    virtual QCoro::Task<InjectionResult> injectText(QString text);
    // A text with images into the target's application, direct.
    virtual QCoro::Task<DeliveryResult> inject(QString text, QList<QUrl> imageURLs, FocusSnapshot target);
    // Answers nothing at its first ask and remembers the application in front; later asks stop
    // the delivery once another application (or none) is in front, or the watch's stop says so.
    static Checkpoint whileFrontmostStays();
    // What the dictation delivery under way (they go in one at a time) has the injector ask and
    // tell, on the GUI thread: `stop` at each checkpoint, `posting` before each key it posts.
    struct DeliveryWatch {
        Checkpoint stop;
        std::function<void()> posting;
    };
    static DeliveryWatch& deliveryWatch();

    // ---- Focus ----
    // The frontmost application and whether its focused control takes text; never fails.
    static FocusSnapshot captureFocusSnapshot();
    static bool isTerminalBundleID(const QString& bundleID); // trimmed, case folded

    // ---- Text ----
    // The dictation entry for a text without images.
    QCoro::Task<PreparedTextDeliveryResult> injectText(QString text, bool applyReplacements, bool preparedSurface);
    // As injectText, asking the checkpoint before every step that touches the target; a
    // prepared surface is never typed into and gets its pasteboard back before the return.
    QCoro::Task<PreparedTextDeliveryResult> deliverCheckpointedText(QString text, bool applyReplacements,
                                                                    bool preparedSurface, Checkpoint checkpoint);
    QCoro::Task<PreparedTextDeliveryResult> pasteTextWithRestore(QString text, bool preparedSurface,
                                                                 Checkpoint checkpoint = neverInterrupt());
    QCoro::Task<PreparedTextDeliveryResult> typeText(QString text, Checkpoint checkpoint);
    QCoro::Task<PreparedTextDeliveryResult> typeTextInChunks(QString text, Checkpoint checkpoint);
    // Chunks of at most `chunkSize` UTF-16 units from unit `startUnit` on, never splitting a
    // surrogate pair.
    static QCoro::Task<ChunkedTypingResult> typeUnicodeChunks(QString text, int chunkSize, Checkpoint checkpoint,
                                                              Pause pause, std::function<bool(const QString&)> post,
                                                              qsizetype startUnit = 0);
    // Whether none of the keys posted since the desktop's count of caught keys was
    // `caughtBefore` was caught on its way (see InputEvents::postedKeysCaught), once the desktop
    // has come past them all; false when it does not come past them in time (some may still be
    // held).
    static QCoro::Task<bool> postedKeysWentIn(quint64 caughtBefore);
    static bool postUnicodeChunk(const QString& chunk, qint64 processID);
    static bool postUnicodeChunkToSystem(const QString& chunk);
    static QCoro::Task<void> typingPause();
    std::optional<qint64> targetProcessID() const;

    // ---- Target activation ----
    QCoro::Task<void> activateTargetApp(FocusSnapshot snapshot, bool allowComposerClick);
    QCoro::Task<void> clickChatComposer(FocusSnapshot snapshot, bool allowComposerClick);
    std::optional<CGRect> mainWindowFrame(qint64 pid) const;
    static CGPoint composerClickPoint(const QString& bundleID, const CGRect& windowFrame);
    QCoro::Task<void> postLeftClick(CGPoint point);
    QCoro::Task<void> restoreCaret(FocusSnapshot snapshot);

    // ---- Text and images ----
    QCoro::Task<DeliveryResult> inject(QString text, QList<QUrl> imageURLs, FocusSnapshot snapshot, bool activateTarget,
                                       bool allowComposerClick, Checkpoint checkpoint);
    static QString appendingImagePaths(const QString& text, const QList<QUrl>& imageURLs);

    // ---- Pasteboard sessions ----
    std::optional<PasteboardRestoreContext> savePasteboard(bool allowEmpty);
    static std::optional<QList<SavedPasteboardItem>> snapshotPasteboardItems(const Pasteboard& pasteboard,
                                                                             bool allowEmpty);
    bool writeDeliveryText(const QString& text, Pasteboard& pasteboard, const PasteboardRestoreContext& context);
    // The guarded write of one item (the text's or a plain image's).
    bool writeDeliveryItem(const PasteboardItem& item, Pasteboard& pasteboard, const PasteboardRestoreContext& context);
    static void noteInternalWrite(qint64 changeCount, const PasteboardRestoreContext* context);
    static bool isPasteboardStillOwned(const Pasteboard& pasteboard, const PasteboardRestoreContext& context);
    static void restorePasteboard(const PasteboardRestoreContext& context);
    // Gives the pasteboard back after `seconds`: before the task ends when `synchronous`, else
    // later on the GUI thread.
    static QCoro::Task<void> restorePasteboardAfter(PasteboardRestoreContext context, double seconds, bool synchronous);

private:
    struct ImagePasteOutcome {
        bool succeeded = false;
        bool dispatched = false;
        bool receiptFired = false;
        std::optional<PreparedInjectionInterruption> interruption;
    };
    struct PasteOutcome {
        InjectionResult result = InjectionResult::none;
        std::optional<PreparedInjectionInterruption> interruption;
        bool chordCaught = false; // as PreparedTextDeliveryResult::pasteCaught
        bool notFetched = false;  // the chord went in, but the target never fetched the text
    };
    // Whether another program fetched this program's pasteboard content since the count was
    // `before`, within a short wait on the injected clock.
    static QCoro::Task<bool> contentFetchedSince(quint64 before);
    QCoro::Task<ImagePasteOutcome> pasteImage(QUrl url, PasteboardRestoreContext context, Checkpoint checkpoint);
    // Guarded write, settle, checkpoint, ownership test and Command+V, then whether any key of
    // the chord was caught on its way; no restore.
    QCoro::Task<PasteOutcome> pasteOnce(QString text, PasteboardRestoreContext context, Checkpoint checkpoint);
    QCoro::Task<PasteOutcome> pasteDeliveryText(QString text, PasteboardRestoreContext context, Checkpoint checkpoint);
    static bool writeSavedItems(const QList<PasteboardItem>& items, Pasteboard& pasteboard,
                                const PasteboardRestoreContext& context);
    static void commitRestore(const PasteboardRestoreContext& context, Pasteboard& pasteboard,
                              const QList<PasteboardItem>& first, const QList<PasteboardItem>& second);
    static QString applyDictionary(const QString& text);
    // The system-wide focused element, else the frontmost application's.
    static std::optional<AXElement> focusedElement();
    // A key-down and key-up pair; false when either could not be made or posted.
    static bool postKeys(quint16 keyCode, quint64 flags, const QString& unicode = {},
                         EventSourceState source = EventSourceState::combinedSession,
                         EventDestination destination = EventDestination::hid());
    static QCoro::Task<void> pauseFor(double seconds);
    static QString frontmostBundleID();
};

constexpr auto enumText(TextInjector::InjectionResult) {
    using enum TextInjector::InjectionResult;
    return std::to_array<EnumCase<TextInjector::InjectionResult>>({
        {cgevent, "cgevent"},
        {clipboard, "clipboard"},
        {none, "none"},
    });
}

} // namespace ostrel
