#pragma once
// The pointing turn of a dictation: for every spoken reference ("this table") the transcript
// confirms, it pins what the user looked at, has the backend locate the referent in that image,
// cuts the located boxes out into PNG files of the turn's private folder and hands them back as
// image materials of the transcript.
//
// Main thread only. Always owned by a shared_ptr: the tasks it starts hold it weakly and end
// quietly once it is gone. Work in flight belongs to one candidate revision under one turn
// generation; close, cancel and every final batch advance the generation, which fences off all
// earlier work at once, and each continuation checks that fence before it changes anything.

#include "backend/DLMaterial.h"
#include "backend/DictalineDeixisRecords.h"
#include "backend/DictalineDeixisTransporting.h"
#include "backend/TranscriptionData.h"
#include "dictation/DictalineDeixisCropper.h"
#include "quickanswer/DictalinePinnedEvidence.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ostrel {

class DictalineDeixisTurn : public std::enable_shared_from_this<DictalineDeixisTurn> {
public:
    // (turn id, candidate id, revision, mention start in seconds of the turn)
    using PinEvidence =
        std::function<std::optional<DictalinePinnedEvidence>(const QString&, const QString&, qint64, double)>;
    using Locate = std::function<QCoro::Task<DictalineDeixisLocateResponse>(DictalineDeixisLocateRequest)>;

    // What the turn reaches outside itself; each left empty takes the program's own.
    struct Services {
        PinEvidence pinEvidence;             // the attention controller's pin of the moment
        Locate locate;                       // the backend's locate POST
        QString cropRoot;                    // the private temporary folder's "ostrel-deixis"
        std::optional<double> minConfidence; // the setting "dictaline.deixisMinConfidence"
        Clock* clock = nullptr;              // the shared clock
    };

    enum class CandidateState { detected, locating, pending, attached, discarded };

    struct CandidateRevisionKey {
        QString candidateID;
        qint64 revision = 0;
        qint64 generation = 0;
        friend bool operator==(const CandidateRevisionKey&, const CandidateRevisionKey&) = default;
        friend bool operator<(const CandidateRevisionKey& a, const CandidateRevisionKey& b) {
            if (a.candidateID != b.candidateID) return a.candidateID < b.candidateID;
            if (a.revision != b.revision) return a.revision < b.revision;
            return a.generation < b.generation;
        }
    };

    struct LocatedCrop {
        QString targetID;
        DictalineDeixisBBoxNorm bbox; // as located, without the margin
        QString path;                 // the PNG file
    };

    struct TrackedCandidate {
        DictalineDeixisFinalCandidate candidate;
        qint64 generation = 0;
        CandidateState state = CandidateState::detected;
        std::optional<DictalinePinnedEvidence> evidence;
        QList<LocatedCrop> crops;
    };

    static constexpr quint64 finalBatchTimeoutNanoseconds = 22'000'000'000ULL;
    static constexpr Clock::Duration settlePollInterval = std::chrono::milliseconds(10);
    static inline const QString locatePath = QStringLiteral("/api/dictaline/referent/locate");

    explicit DictalineDeixisTurn(QString turnID, std::shared_ptr<DictalineDeixisTransporting> transport = nullptr,
                                 std::function<void()> terminalCleanup = {});
    DictalineDeixisTurn(QString turnID, std::shared_ptr<DictalineDeixisTransporting> transport,
                        std::function<void()> terminalCleanup, Services services);
    ~DictalineDeixisTurn();
    DictalineDeixisTurn(const DictalineDeixisTurn&) = delete;
    DictalineDeixisTurn& operator=(const DictalineDeixisTurn&) = delete;

    const QString& turnID() const { return turnID_; }
    const std::shared_ptr<DictalineDeixisTransporting>& transport() const { return transport_; }
    const DictalineDeixisCropper& cropper() const { return cropper_; }
    double minConfidence() const { return minConfidence_; }
    bool closed() const { return closed_; }
    bool cancelled() const { return cancelled_; }
    bool streamFailed() const { return streamFailed_; }
    bool finalBatchActive() const { return finalBatchActive_; }
    qint64 candidateGeneration() const { return candidateGeneration_; }
    const QHash<QString, TrackedCandidate>& candidates() const { return candidates_; }
    qsizetype runningLocateTasks() const { return qsizetype(locateTasks_.size()); }
    qsizetype runningTimeoutTasks() const { return qsizetype(locateTimeoutTasks_.size()); }

    // The transcript's final candidates: admits the believable ones, reuses crops already made for
    // the same mention, locates the rest within `timeoutNanoseconds` each, waits until every one
    // is settled and returns one image material per crop the transcript confirms, in mention
    // order. Empty when the turn is closed or `token` is cancelled (the batch's crops then go).
    QCoro::Task<QList<DLMaterial>> finalizeBatch(QList<DictalineDeixisFinalCandidate> finalCandidates,
                                                 TranscriptionData transcription, quint64 timeoutNanoseconds,
                                                 CancellationToken token = {});
    // Stops all work; attached candidates keep their crops, every other crop is deleted. Once.
    void close();
    // Abandons the turn: every crop and the turn's folder go. Once.
    void cancel();
    // The end of the transcript request: the folder goes and the candidates are forgotten,
    // without closing or cancelling the turn.
    void clearCrops();

    // A candidate located before the final batch (by a streaming feed): its crops wait for the
    // transcript, and a batch with a matching mention reuses them. Ignored once closed.
    void adoptPendingCandidate(DictalineDeixisFinalCandidate candidate, QList<LocatedCrop> crops);

    // The streaming transport's reports (main thread).
    void transportDidFail(bool recoverable);
    void transportDidTerminate(const QString& turnID);

    // ---- The steps the final batch and the locate path are made of ----
    void discardCandidate(const QString& candidateID, bool removeFiles);
    void cancelLocateTasks();
    bool isCurrent(const QString& candidateID, qint64 revision, qint64 generation, CandidateState state) const;
    void discardIfStillLocating(const QString& candidateID, qint64 revision, qint64 generation);
    // `deadline` in nanoseconds of the clock's uptime.
    void startLocate(const DictalineDeixisFinalCandidate& candidate, qint64 generation, quint64 deadline);
    void handleLocateTimeout(const CandidateRevisionKey& key);
    QList<DictalineDeixisFinalCandidate> admittedFinalCandidates(const QList<DictalineDeixisFinalCandidate>& candidates,
                                                                 const TranscriptionData& transcription) const;
    // The final candidate ids served by crops made earlier.
    QSet<QString> reconcileFinalBatch(const QList<DictalineDeixisFinalCandidate>& admitted);
    bool hasUnsettledCandidates(const QSet<QString>& ids) const;
    QList<DLMaterial> attachmentMaterials(const TranscriptionData& transcription);
    void discardCandidates(const QList<QString>& ids);
    void discardPendingCandidates();

    // Whether the gazed window shows a document worth locating in.
    static bool isDocumentContext(const VisualFrameContext& context);
    static const QStringList& allowedHeadClasses();
    // Same phrase, compatible head class, starts and ends within 1.5 s.
    static bool candidatesMatch(const DictalineDeixisFinalCandidate& a, const DictalineDeixisFinalCandidate& b);
    // By mention start, then end, then candidate id.
    static QList<std::pair<QString, TrackedCandidate>>
    sortedByMention(QList<std::pair<QString, TrackedCandidate>> list);

private:
    class TransportRelay;

    struct CropSource {
        QString name; // "native" or "upload"
        QByteArray jpeg;
        qint64 width = 0;
        qint64 height = 0;
    };

    quint64 uptimeNanoseconds() const;
    bool canReuse(const QString& candidateID, const TrackedCandidate& tracked, const QSet<QString>& claimed,
                  const QSet<QString>& ambiguous, const DictalineDeixisFinalCandidate& final) const;
    std::optional<QString> nearestCandidate(const QList<QString>& ids, const DictalineDeixisFinalCandidate& to) const;
    bool confirmedByTranscript(const DictalineDeixisFinalCandidate& candidate, const QString& normalizedRawText,
                               const QList<WordTimestamp>& words) const;
    void logPreflightRejection(const VisualFrameContext& context) const;
    DictalineDeixisLocateRequest makeRequest(const DictalineDeixisFinalCandidate& candidate,
                                             const DictalinePinnedEvidence& evidence) const;
    std::optional<LocatedCrop> writeCrop(const DictalineDeixisFinalCandidate& candidate,
                                         const DictalineDeixisLocateTarget& target, const CropSource& source) const;
    void removeCropFiles(const TrackedCandidate& tracked) const;
    void emptyCandidates();

    static QCoro::Task<void> runLocate(std::weak_ptr<DictalineDeixisTurn> weak, CandidateRevisionKey key,
                                       DictalineDeixisLocateRequest request, DictalineDeixisFinalCandidate candidate,
                                       DictalinePinnedEvidence evidence, quint64 deadline, CancellationToken token);
    static QCoro::Task<void> runTimeout(std::weak_ptr<DictalineDeixisTurn> weak, CandidateRevisionKey key,
                                        quint64 deadline, CancellationToken token);
    static QCoro::Task<void> applyLocateResponse(std::weak_ptr<DictalineDeixisTurn> weak,
                                                 DictalineDeixisLocateResponse response,
                                                 DictalineDeixisFinalCandidate candidate,
                                                 DictalinePinnedEvidence evidence, qint64 generation, quint64 deadline);
    // Whether `weak` still tracks the candidate at this revision and generation, locating, open.
    static std::shared_ptr<DictalineDeixisTurn> stillLocating(const std::weak_ptr<DictalineDeixisTurn>& weak,
                                                              const DictalineDeixisFinalCandidate& candidate,
                                                              qint64 generation);

    QString turnID_;
    std::shared_ptr<DictalineDeixisTransporting> transport_;
    std::shared_ptr<TransportRelay> relay_;
    DictalineDeixisCropper cropper_;
    PinEvidence pinEvidence_;
    Locate locate_;
    double minConfidence_ = 0.5;
    Clock* clock_ = nullptr;
    std::function<void()> terminalCleanup_;

    QHash<QString, TrackedCandidate> candidates_;
    std::map<CandidateRevisionKey, TaskHandle<void>> locateTasks_;
    std::map<CandidateRevisionKey, TaskHandle<void>> locateTimeoutTasks_;
    qint64 candidateGeneration_ = 0;
    bool closed_ = false;
    bool cancelled_ = false;
    bool streamFailed_ = false;
    bool finalBatchActive_ = false;
    bool terminalCleanupDone_ = false;
    QSet<QString> preflightRejectionsLogged_;
};

} // namespace ostrel
