#pragma once
// Sends batches of recent dictation to the backend for the user's domain profile and stores the
// profile it answers with. A batch is due for the first time at 5 new transcripts, 20 hours after
// the last sync at 1, and at any time at 50; at most one attempt per hour per namespace. A batch
// holds the newest 50, with the screenshot text of the newest 20. Runs one at a time when the
// application becomes active; shows and logs nothing. A run outlives neither the coordinator nor
// the program's end: after either it stops at its next step and sends nothing more.
//
// Per namespace (N its folder name) the defaults keep "profile.digest.lastSyncAttemptAt.N" and
// "profile.digest.lastSyncedAt.N".

#include "account/DomainProfileStore.h"
#include "backend/MemoryEmbedRecords.h"
#include "history/HistoryItem.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class HistoryStore;
class MemoryBackend;
class TextRecognizer;
class UserDefaults;

class ProfileDigestCoordinator {
public:
    static constexpr double minimumAttemptInterval = 3600;
    static constexpr double staleSyncInterval = 72000;
    static constexpr qsizetype firstBatchItems = 5;
    static constexpr qsizetype anyTimeBatchItems = 50;
    static constexpr qsizetype maxBatchItems = 50;
    static constexpr qsizetype ocrItems = 20;
    static constexpr qsizetype maxTextLength = 2000;

    // What a run reads of the current context.
    struct Context {
        std::shared_ptr<DomainProfileStore> profileStore;
        std::shared_ptr<HistoryStore> history; // may be null
    };
    struct Dependencies {
        UserDefaults* defaults = nullptr;                // the standard ones
        MemoryBackend* backend = nullptr;                // the shared one
        TextRecognizer* recognizer = nullptr;            // the desktop's when unset (longest side 1600)
        std::function<bool()> isAuthenticated;           // the sign-in session's
        std::function<std::optional<Context>()> current; // the namespace coordinator's context
    };

    struct Batch {
        ProfileDigestRequest request;
        QDateTime until;
    };

    ProfileDigestCoordinator();
    explicit ProfileDigestCoordinator(Dependencies dependencies);
    ~ProfileDigestCoordinator();
    static ProfileDigestCoordinator& shared();

    // At most one run; a call while one runs returns at once. Main thread.
    QCoro::Task<void> tick(QDateTime now);
    bool isTicking() const { return state_->ticking; }
    // The program's end, on the GUI thread: no run starts any more, the one running is cancelled
    // (its request aborted) and is given up to `limit` to unwind while the loop can resume it.
    void end(Clock::Duration limit);

    static QString lastAttemptKey(const QString& directoryName);
    static QString lastSyncedKey(const QString& directoryName);

    // Transcripts with text, newer than `after` when given, oldest first.
    static QList<HistoryItem> eligibleItems(const QList<HistoryItem>& items, const std::optional<QDateTime>& after);
    static bool isDue(qsizetype candidates, const std::optional<QDateTime>& lastSynced, const QDateTime& now);

    QCoro::Task<Batch> makeBatch(QList<HistoryItem> candidates, std::optional<QDateTime> lastSynced, QDateTime now,
                                 std::shared_ptr<HistoryStore> history,
                                 std::optional<UserProfileSnapshot> currentProfile);
    QCoro::Task<std::optional<ProfileDigestItem>> makeDigestItem(HistoryItem item,
                                                                 std::shared_ptr<HistoryStore> history);
    // The recognised text of the item's screenshots (inside its folder only, read as stored
    // files), joined with "\n" and cut to 2000 characters.
    QCoro::Task<std::optional<QString>> screenshotText(HistoryItem item, std::shared_ptr<HistoryStore> history);

private:
    // Outlives the coordinator, so a run that resumes after it went finds out without touching it.
    struct RunState {
        bool ticking = false;
        bool ended = false;
        CancellationToken stop; // cancelled at the end and by the destructor
    };

    QCoro::Task<void> run(QDateTime now, CancellationToken stop);
    UserDefaults& defaults() const;
    std::shared_ptr<TextRecognizer> recognizer() const;

    Dependencies deps_;
    std::shared_ptr<RunState> state_ = std::make_shared<RunState>();
};

} // namespace ostrel
