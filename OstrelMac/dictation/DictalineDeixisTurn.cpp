// The pointing turn's life: its services, the candidate bookkeeping, closing, cancelling and the
// reports of the streaming transport.

#include "dictation/DictalineDeixisTurn.h"

#include "backend/BackendManager.h"
#include "foundation/UserDefaultsFlag.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/MainActor.h"

#include <QFile>
#include <limits>

namespace ostrel {

// The transport holds its delegate weakly; the turn owns this relay, so the transport's reference
// ends with the turn, and the relay can be registered from the constructor.
class DictalineDeixisTurn::TransportRelay final : public DictalineDeixisTransportDelegate {
public:
    explicit TransportRelay(DictalineDeixisTurn* turn) : turn_(turn) {}
    void forget() { turn_ = nullptr; }

    void deixisTransportDidFail(const QString&, const QString&, bool retryable) override {
        if (turn_) turn_->transportDidFail(retryable);
    }
    void deixisTransportDidTerminate(const QString& turnID) override {
        if (turn_) turn_->transportDidTerminate(turnID);
    }

private:
    DictalineDeixisTurn* turn_;
};

DictalineDeixisTurn::DictalineDeixisTurn(QString turnID, std::shared_ptr<DictalineDeixisTransporting> transport,
                                         std::function<void()> terminalCleanup)
    : DictalineDeixisTurn(std::move(turnID), std::move(transport), std::move(terminalCleanup), Services{}) {}

DictalineDeixisTurn::DictalineDeixisTurn(QString turnID, std::shared_ptr<DictalineDeixisTransporting> transport,
                                         std::function<void()> terminalCleanup, Services services)
    : turnID_(std::move(turnID)), transport_(std::move(transport)), terminalCleanup_(std::move(terminalCleanup)) {
    cropper_.rootDirectory =
        services.cropRoot.isEmpty() ? DictalineDeixisCropper::defaultRootDirectory() : services.cropRoot;
    pinEvidence_ = services.pinEvidence
                       ? std::move(services.pinEvidence)
                       : PinEvidence([](const QString& turn, const QString&, qint64, double mentionStartSec) {
                             return QuickAnswerAttentionController::shared().captureDictalinePin(turn, mentionStartSec);
                         });
    locate_ = services.locate
                  ? std::move(services.locate)
                  : Locate([](DictalineDeixisLocateRequest request) -> QCoro::Task<DictalineDeixisLocateResponse> {
                        auto post = BackendManager::shared().performRequest<DictalineDeixisLocateResponse>(
                            locatePath, std::move(request));
                        DictalineDeixisLocateResponse response = co_await std::move(post);
                        co_return response;
                    });
    minConfidence_ = services.minConfidence.value_or(deixisMinConfidence());
    clock_ = services.clock ? services.clock : &Clock::shared();
    if (transport_) {
        relay_ = std::make_shared<TransportRelay>(this);
        transport_->setDeixisDelegate(relay_);
    }
}

DictalineDeixisTurn::~DictalineDeixisTurn() {
    if (relay_) relay_->forget();
    for (auto& [key, task] : locateTasks_) task.cancel();
    for (auto& [key, task] : locateTimeoutTasks_) task.cancel();
}

quint64 DictalineDeixisTurn::uptimeNanoseconds() const {
    const qint64 now = clock_->uptime().count();
    return now < 0 ? 0 : quint64(now);
}

void DictalineDeixisTurn::removeCropFiles(const TrackedCandidate& tracked) const {
    for (const LocatedCrop& crop : tracked.crops) QFile::remove(crop.path);
}

void DictalineDeixisTurn::emptyCandidates() { candidates_.clear(); }

void DictalineDeixisTurn::discardCandidate(const QString& candidateID, bool removeFiles) {
    assertMainThread();
    const auto dropTasks = [&](std::map<CandidateRevisionKey, TaskHandle<void>>& tasks) {
        for (auto it = tasks.begin(); it != tasks.end();) {
            if (it->first.candidateID != candidateID) {
                ++it;
                continue;
            }
            it->second.cancel();
            it = tasks.erase(it);
        }
    };
    dropTasks(locateTasks_);
    dropTasks(locateTimeoutTasks_);
    const auto found = candidates_.find(candidateID);
    if (found == candidates_.end()) return;
    if (removeFiles) removeCropFiles(*found);
    found->state = CandidateState::discarded;
    found->evidence.reset();
    found->crops.clear();
    if (!removeFiles) return;
    for (const TrackedCandidate& tracked : std::as_const(candidates_))
        if (!tracked.crops.isEmpty()) return;
    cropper_.removeTurnDirectory(turnID_);
}

void DictalineDeixisTurn::discardCandidates(const QList<QString>& ids) {
    for (const QString& id : ids) discardCandidate(id, true);
}

void DictalineDeixisTurn::discardPendingCandidates() {
    QList<QString> pending;
    for (auto it = candidates_.cbegin(); it != candidates_.cend(); ++it)
        if (it->state == CandidateState::pending) pending.append(it.key());
    discardCandidates(pending);
}

void DictalineDeixisTurn::cancelLocateTasks() {
    for (auto& [key, task] : locateTasks_) task.cancel();
    locateTasks_.clear();
    for (auto& [key, task] : locateTimeoutTasks_) task.cancel();
    locateTimeoutTasks_.clear();
}

bool DictalineDeixisTurn::isCurrent(const QString& candidateID, qint64 revision, qint64 generation,
                                    CandidateState state) const {
    const auto found = candidates_.constFind(candidateID);
    return found != candidates_.cend() && found->candidate.revision == revision && found->generation == generation &&
           found->state == state;
}

void DictalineDeixisTurn::discardIfStillLocating(const QString& candidateID, qint64 revision, qint64 generation) {
    if (isCurrent(candidateID, revision, generation, CandidateState::locating)) discardCandidate(candidateID, false);
}

void DictalineDeixisTurn::close() {
    assertMainThread();
    if (closed_) return;
    closed_ = true;
    ++candidateGeneration_;
    cancelLocateTasks();
    if (transport_) transport_->cancel();
    const QList<QString> ids = candidates_.keys();
    for (const QString& id : ids) {
        const auto found = candidates_.constFind(id);
        if (found == candidates_.cend() || found->state != CandidateState::attached) discardCandidate(id, true);
    }
    for (TrackedCandidate& tracked : candidates_) tracked.evidence.reset();
}

void DictalineDeixisTurn::cancel() {
    assertMainThread();
    if (cancelled_) return;
    cancelled_ = true;
    closed_ = true;
    ++candidateGeneration_;
    cancelLocateTasks();
    if (transport_) transport_->cancel();
    cropper_.removeTurnDirectory(turnID_);
    emptyCandidates();
}

void DictalineDeixisTurn::clearCrops() {
    assertMainThread();
    cropper_.removeTurnDirectory(turnID_);
    emptyCandidates();
}

void DictalineDeixisTurn::adoptPendingCandidate(DictalineDeixisFinalCandidate candidate, QList<LocatedCrop> crops) {
    assertMainThread();
    if (closed_) return;
    const QString id = candidate.candidateID;
    candidates_.insert(id, TrackedCandidate{std::move(candidate), candidateGeneration_, CandidateState::pending,
                                            std::nullopt, std::move(crops)});
}

void DictalineDeixisTurn::transportDidFail(bool recoverable) {
    assertMainThread();
    if (finalBatchActive_ || streamFailed_ || cancelled_ || recoverable) return;
    streamFailed_ = true;
    cancelLocateTasks();
    cropper_.removeTurnDirectory(turnID_);
    emptyCandidates();
    if (terminalCleanupDone_) return;
    terminalCleanupDone_ = true;
    if (terminalCleanup_) terminalCleanup_();
}

void DictalineDeixisTurn::transportDidTerminate(const QString& turnID) {
    assertMainThread();
    if (finalBatchActive_ || turnID != turnID_ || closed_ || cancelled_ || streamFailed_ || terminalCleanupDone_)
        return;
    terminalCleanupDone_ = true;
    if (terminalCleanup_) terminalCleanup_();
}

} // namespace ostrel
