#pragma once
// Referents to materials the paper agent can read: each resolved to a block of the PDF, cropped
// while the budget allows, packed as a ZoteroMaterialPackage; empty and repeated ones dropped;
// with nothing usable left, a render of the current page and then the paper's outline as the
// floor. The plug-in is reached only through the four operations given.

#include "quickanswer/ZoteroReferentPlanner.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "runtime/TaskGroup.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace ostrel {

class ZoteroLaneClient;

struct ZoteroMaterialBudget {
    qint64 maximumMaterials = 6;
    qint64 maximumCrops = 4;
    qint64 maximumBase64Bytes = 3 * 1024 * 1024;
    qint64 maximumConcurrency = 3;
    double totalTimeout = 2.5; // seconds, floor included
    friend bool operator==(const ZoteroMaterialBudget&, const ZoteroMaterialBudget&) = default;
};

struct ZoteroMaterialPackage {
    ZoteroLaneIdentity identity{};
    ZoteroItemContext item{};
    ZoteroAttachmentContext attachment{};
    std::optional<ZoteroPageContext> page{};
    ZoteroLaneTarget target{};
    ZoteroResolveHit hit{};
    QList<ZoteroResolveCandidate> candidates{};
    QList<QString> degraded{};
    std::optional<QString> selectedText{};
    std::optional<ZoteroCropResponse> crop{};
    std::optional<QString> referentID{};
    std::optional<ZoteroReferentKind> referentKind{};
    std::optional<std::pair<qint64, qint64>> timeRangeMs{};
    QList<QString> wordOverlap{};
    std::optional<QString> spokenLabel{};

    // Found, and with an image, a selected text or a text preview that is not blank.
    bool isUsable() const;
    // Paper, block type, rectangles, section, paragraph and preview: one material per block.
    QString dedupeKey() const;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static ZoteroMaterialPackage fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const ZoteroMaterialPackage&, const ZoteroMaterialPackage&) = default;
};

struct ZoteroReferentFailure {
    QString referentID{};
    QString code{};

    // The failure code of an error: the plug-in's code, else the stage, else "referent_failed".
    static QString codeFor(const std::exception_ptr& error);
    friend bool operator==(const ZoteroReferentFailure&, const ZoteroReferentFailure&) = default;
};

enum class ZoteroMaterialFloor { none, page, structure };
constexpr auto enumText(ZoteroMaterialFloor) {
    using enum ZoteroMaterialFloor;
    return std::to_array<EnumCase<ZoteroMaterialFloor>>({{none, "none"}, {page, "page"}, {structure, "structure"}});
}

struct ZoteroMaterialBundle {
    QList<ZoteroMaterialPackage> materials{};
    QList<DocumentCandidate> documentCandidates{}; // as given to the assembler
    QList<ZoteroReferentFailure> failures{};
    bool truncatedByBudget = false;
    ZoteroMaterialFloor floor = ZoteroMaterialFloor::none;
    friend bool operator==(const ZoteroMaterialBundle&, const ZoteroMaterialBundle&) = default;
};

// Either a bundle, or the verdict that the lane has no material.
struct ZoteroMaterialAssembly {
    std::optional<ZoteroMaterialBundle> ready{};
    QList<ZoteroReferentFailure> failures{}; // of a legacyRequired verdict
    bool truncatedByBudget = false;          // of a legacyRequired verdict

    bool isLegacyRequired() const { return !ready.has_value(); }
    static ZoteroMaterialAssembly legacyRequired(QList<ZoteroReferentFailure> failures, bool truncatedByBudget) {
        return {std::nullopt, std::move(failures), truncatedByBudget};
    }
};

// Throws ZoteroLaneError::emptyMaterialAssertion when no package is usable.
void assertUsableMaterial(const QList<ZoteroMaterialPackage>& packages);

struct ZoteroMaterialAssembler {
    struct Completion {
        bool isDeadline = false;
        qsizetype index = 0;
        std::optional<ZoteroMaterialPackage> package;
        std::optional<ZoteroReferentFailure> failure;
    };

    std::function<QCoro::Task<ZoteroResolveResponse>(ZoteroLaneIdentity, ZoteroLaneTarget, CancellationToken)> resolve;
    std::function<QCoro::Task<ZoteroCropResponse>(ZoteroLaneIdentity, ZoteroCropRequest, CancellationToken)> crop;
    std::function<QCoro::Task<ZoteroCropResponse>(DocumentCandidate, qint64 pageIndex, CancellationToken)> page;
    std::function<QCoro::Task<ZoteroStructureResponse>(DocumentCandidate, CancellationToken)> structure;
    ZoteroMaterialBudget budget;
    Clock* clock = nullptr; // the process clock when null

    // The four operations on the lane client, with the lane's budget.
    static ZoteroMaterialAssembler bound(ZoteroLaneClient& client, Clock* clock = nullptr);

    // Throws CancellationError when the token is cancelled; no bundle then.
    QCoro::Task<ZoteroMaterialAssembly> assemble(QList<ZoteroReferent> referents,
                                                 QList<DocumentCandidate> documentCandidates,
                                                 ZoteroContextResponse snapshot,
                                                 std::optional<ZoteroContextResponse> context,
                                                 CancellationToken token = {}) const;

    // One referent: resolve, then a crop when allowed and the block calls for one. Throws only
    // CancellationError.
    QCoro::Task<Completion> materialize(qsizetype index, ZoteroReferent referent, bool allowCrop,
                                        CancellationToken token) const;

    // The operation against what is left of the total time since `start`.
    template <class T>
    QCoro::Task<T> withinRemainingTime(Clock::Duration start, std::function<QCoro::Task<T>(CancellationToken)> op,
                                       CancellationToken token) const;

private:
    Clock& theClock() const { return clock ? *clock : Clock::shared(); }
    QCoro::Task<ZoteroMaterialAssembly>
    floorAssembly(QList<ZoteroReferentFailure> failures, bool truncated, QList<ZoteroReferent> admitted,
                  QList<DocumentCandidate> documentCandidates, ZoteroContextResponse snapshot,
                  std::optional<ZoteroContextResponse> context, Clock::Duration start, CancellationToken token) const;
};

template <class T>
QCoro::Task<T> ZoteroMaterialAssembler::withinRemainingTime(Clock::Duration start,
                                                            std::function<QCoro::Task<T>(CancellationToken)> op,
                                                            CancellationToken token) const {
    const auto total = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(budget.totalTimeout));
    const Clock::Duration remaining = total - (theClock().uptime() - start);
    if (remaining <= Clock::Duration::zero()) throw ZoteroLaneError::timeout(ZoteroLaneStage::materialization);
    TaskGroup<T> group(token);
    group.addTask([op](CancellationToken t) { return op(t); });
    Clock* clockPtr = &theClock();
    group.addTask([clockPtr, remaining](CancellationToken t) -> QCoro::Task<T> {
        auto sleeping = clockPtr->sleep(remaining, t);
        co_await std::move(sleeping);
        throw ZoteroLaneError::timeout(ZoteroLaneStage::materialization);
    });
    std::exception_ptr failure;
    std::optional<T> value{};
    try {
        auto first = group.next();
        value = co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    group.cancelAll();
    auto draining = group.waitForAll();
    co_await std::move(draining);
    token.checkCancelled();
    if (failure) std::rethrow_exception(failure);
    if (!value) throw ZoteroLaneError::timeout(ZoteroLaneStage::materialization);
    co_return std::move(*value);
}

} // namespace ostrel
