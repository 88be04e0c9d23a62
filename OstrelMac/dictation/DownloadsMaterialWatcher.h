#pragma once
// Watches the Downloads folder for the length of one dictation turn and reports each file that
// arrives from another device (a sender in its download origins, not only web addresses), has
// stopped growing and is an image or a text file. Files present at start are never reported.
//
// Everything but construction runs on `queue`; the recording manager reaches it with
// queue.sync() from the main thread. Candidates found while watching go to `onCandidate` on the
// main thread; those whose delivery had not run yet when the turn's materials were collected
// come back from flushCandidates() instead, and nothing arrives after stop().

#include "runtime/Clock.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

class FileServices;
class FolderWatch;
class SerialQueue;

class DownloadsMaterialWatcher : public std::enable_shared_from_this<DownloadsMaterialWatcher> {
public:
    struct Candidate {
        enum class Kind { imageFile, textFile };
        QUrl url;
        QString sourceLabel; // "airdrop:" + the sender
        Kind kind = Kind::imageFile;

        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // `queue` and `clock` must outlive the watcher.
    static std::shared_ptr<DownloadsMaterialWatcher> make(QString directory, FileServices& files, SerialQueue& queue,
                                                          Clock& clock, Clock::Duration stableInterval,
                                                          std::function<void(const Candidate&)> onCandidate);
    ~DownloadsMaterialWatcher();

    // True when watching afterwards (also when it already was); false when the folder cannot
    // be watched. A second call takes no new snapshot.
    bool start();
    // Safe when not watching. Files already known stay known.
    void stop();
    // The complete files not yet reported, in path order. Waits `stableInterval` per file it
    // examines, to see that the file stopped growing.
    std::vector<Candidate> flushCandidates();

    const QString& directory() const { return directory_; }
    bool isWatching() const { return watch_ != nullptr; }
    // A candidate was found complete and its delivery to the main thread has not run yet.
    bool hasUndeliveredCandidates() {
        std::lock_guard lock(postedMutex_);
        return !posted_.empty();
    }

    // The sender recorded for a received file: the first origin that is neither a web nor a
    // file address; nullopt when there is none.
    static std::optional<QString> whereFromLabel(const std::optional<QStringList>& origins);
    static std::optional<Candidate::Kind> kindOfFile(const QString& path);

    static constexpr const char* queueLabel = "com.ostrel.downloads-material-watcher";
    static constexpr double defaultStableIntervalSeconds = 0.2;

private:
    DownloadsMaterialWatcher(QString directory, FileServices& files, SerialQueue& queue, Clock& clock,
                             Clock::Duration stableInterval, std::function<void(const Candidate&)> onCandidate);

    struct Eligible {
        QString path;
        Candidate candidate;
    };
    std::vector<Eligible> eligibleFiles() const;
    std::vector<Eligible> unseenFiles(bool includePending) const;
    std::optional<Candidate> candidateOf(const QString& path) const;
    static std::optional<quint64> fileSize(const QString& path);

    void folderChanged();
    void scheduleCheck(const QString& path);
    void checkCompleteness(const QString& path, std::optional<quint64> previousSize);
    void deliver(Candidate candidate);

    const QString directory_;
    FileServices& files_;
    SerialQueue& queue_;
    Clock& clock_;
    const Clock::Duration stableInterval_;
    std::function<void(const Candidate&)> onCandidate_;

    // Touched on `queue_` only.
    QSet<QString> knownPaths_;
    QSet<QString> pendingPaths_;
    std::unique_ptr<FolderWatch> watch_;

    // Candidates posted to the main thread whose delivery has not run yet: the main thread and
    // the queue both take from it.
    struct Posted {
        quint64 id;
        QString path;
        Candidate candidate;
    };
    std::mutex postedMutex_;
    std::vector<Posted> posted_;
    quint64 nextPostedId_ = 0;
};

} // namespace ostrel
