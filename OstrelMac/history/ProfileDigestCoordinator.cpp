#include "history/ProfileDigestCoordinator.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "account/SupabaseManager.h"
#include "backend/MemoryPacket.h"
#include "foundation/StoreFolder.h"
#include "history/HistoryStore.h"
#include "history/MemoryBackend.h"
#include "history/MemoryOrganizer.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "runtime/AppPaths.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QStringList>
#include <algorithm>
#include <exception>

namespace ostrel {

namespace {

std::optional<ProfileDigestCoordinator::Context> currentContextOfCoordinator() {
    const auto context = NamespaceCoordinator::shared().currentContext.get();
    if (!context || !context->domainProfile()) return std::nullopt;
    return ProfileDigestCoordinator::Context{context->domainProfile(),
                                             std::dynamic_pointer_cast<HistoryStore>(context->history())};
}

double secondsBetween(const QDateTime& from, const QDateTime& to) { return double(from.msecsTo(to)) / 1000.0; }

} // namespace

ProfileDigestCoordinator::ProfileDigestCoordinator(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.isAuthenticated) deps_.isAuthenticated = [] { return SupabaseManager::shared().isAuthenticated.get(); };
    if (!deps_.current) deps_.current = currentContextOfCoordinator;
}

ProfileDigestCoordinator::ProfileDigestCoordinator() : ProfileDigestCoordinator(Dependencies{}) {}

ProfileDigestCoordinator::~ProfileDigestCoordinator() { state_->stop.cancel(); }

ProfileDigestCoordinator& ProfileDigestCoordinator::shared() {
    return ServiceRegistry::instance().resolve<ProfileDigestCoordinator>(
        [] { return std::make_shared<ProfileDigestCoordinator>(); });
}

UserDefaults& ProfileDigestCoordinator::defaults() const {
    return deps_.defaults ? *deps_.defaults : UserDefaults::standard();
}

std::shared_ptr<TextRecognizer> ProfileDigestCoordinator::recognizer() const {
    if (deps_.recognizer) return std::shared_ptr<TextRecognizer>(std::shared_ptr<void>(), deps_.recognizer);
    // Held for the recognition: the desktop may be given another one meanwhile.
    Devices& devices = Platform::shared().devices();
    (void)devices.textRecognizer(); // one that refuses, when none is installed
    return devices.installedTextRecognizer();
}

QString ProfileDigestCoordinator::lastAttemptKey(const QString& directoryName) {
    return QStringLiteral("profile.digest.lastSyncAttemptAt.") + directoryName;
}

QString ProfileDigestCoordinator::lastSyncedKey(const QString& directoryName) {
    return QStringLiteral("profile.digest.lastSyncedAt.") + directoryName;
}

QList<HistoryItem> ProfileDigestCoordinator::eligibleItems(const QList<HistoryItem>& items,
                                                           const std::optional<QDateTime>& after) {
    QList<HistoryItem> out;
    for (const HistoryItem& item : items) {
        if (item.type != HistoryItem::ItemType::transcript) continue;
        if (trimmedWhitespaceAndNewlines(item.text).isEmpty()) continue;
        if (after && !(item.timestamp > *after)) continue;
        out << item;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.timestamp < b.timestamp; });
    return out;
}

bool ProfileDigestCoordinator::isDue(qsizetype candidates, const std::optional<QDateTime>& lastSynced,
                                     const QDateTime& now) {
    if (!lastSynced) return candidates >= firstBatchItems;
    if (secondsBetween(*lastSynced, now) >= staleSyncInterval) return candidates >= 1;
    return candidates >= anyTimeBatchItems;
}

QCoro::Task<void> ProfileDigestCoordinator::tick(QDateTime now) {
    // The state, not `this`, after the run: the coordinator may have gone while it was suspended.
    const std::shared_ptr<RunState> state = state_;
    if (state->ticking || state->ended) co_return;
    state->ticking = true;
    std::exception_ptr failure;
    try {
        auto body = run(now, state->stop);
        co_await body;
    } catch (const CancellationError&) {
        // Ended with the program or the coordinator.
    } catch (...) {
        failure = std::current_exception();
    }
    state->ticking = false;
    if (failure) std::rethrow_exception(failure);
}

void ProfileDigestCoordinator::end(Clock::Duration limit) {
    assertMainThread();
    const std::shared_ptr<RunState> state = state_;
    state->ended = true;
    state->stop.cancel();
    runEventsUntil([&state] { return !state->ticking; }, limit, Clock::shared());
}

QCoro::Task<void> ProfileDigestCoordinator::run(QDateTime now, CancellationToken stop) {
    if (!deps_.isAuthenticated()) co_return;
    const std::optional<Context> context = deps_.current();
    if (!context || !context->profileStore) co_return;
    const std::optional<QString> directory = context->profileStore->ns().directoryName();
    if (!directory) co_return;
    const QList<HistoryItem> items = context->history ? context->history->itemsSnapshot() : QList<HistoryItem>{};
    const std::optional<UserProfileSnapshot> currentProfile = context->profileStore->snapshot();

    UserDefaults& store = defaults();
    const std::optional<QDateTime> lastAttempt = store.dateForKey(lastAttemptKey(*directory));
    const std::optional<QDateTime> lastSynced = store.dateForKey(lastSyncedKey(*directory));
    if (lastAttempt && secondsBetween(*lastAttempt, now) < minimumAttemptInterval) co_return;

    const QList<HistoryItem> candidates = eligibleItems(items, lastSynced);
    if (!isDue(candidates.size(), lastSynced, now)) co_return;
    store.setDate(lastAttemptKey(*directory), now);

    auto building = makeBatch(candidates, lastSynced, now, context->history, currentProfile);
    const Batch batch = co_await building;
    stop.checkCancelled();

    ProfileDigestData reply;
    try {
        MemoryBackend& backend = deps_.backend ? *deps_.backend : MemoryBackend::shared();
        auto call = backend.profileDigest(batch.request, stop);
        reply = co_await call;
    } catch (...) {
        stop.checkCancelled();
        co_return; // the attempt stamp keeps the next try an hour away
    }
    stop.checkCancelled();
    const ProfileDigestData::Acceptance outcome = reply.accept(batch.request.batchID);
    if (!outcome.profile) co_return;

    // The user may have switched accounts while the request ran.
    const std::optional<Context> after = deps_.current();
    if (!after || !after->profileStore || after->profileStore->ns().directoryName() != directory) co_return;
    after->profileStore->update(outcome.profile->profileSummary, outcome.profile->keyTerms,
                                outcome.profile->primaryLanguage);
    store.setDate(lastSyncedKey(*directory), batch.until);
}

QCoro::Task<ProfileDigestCoordinator::Batch>
ProfileDigestCoordinator::makeBatch(QList<HistoryItem> candidates, std::optional<QDateTime> lastSynced, QDateTime now,
                                    std::shared_ptr<HistoryStore> history,
                                    std::optional<UserProfileSnapshot> currentProfile) {
    const CancellationToken stop = state_->stop;
    if (candidates.size() > maxBatchItems) candidates = candidates.mid(candidates.size() - maxBatchItems);
    const qsizetype firstWithOCR = std::max<qsizetype>(0, candidates.size() - ocrItems);
    Batch batch;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        auto making = makeDigestItem(candidates[i], i >= firstWithOCR ? history : nullptr);
        std::optional<ProfileDigestItem> item = co_await making;
        stop.checkCancelled();
        if (item) batch.request.items << *item;
    }
    batch.until = candidates.isEmpty() ? now : candidates.last().timestamp;
    batch.request.batchID = newUuidUpper();
    if (lastSynced) batch.request.since = memoryPacketDateText(*lastSynced);
    batch.request.until = memoryPacketDateText(batch.until);
    batch.request.priorProfile = currentProfile;
    co_return batch;
}

QCoro::Task<std::optional<ProfileDigestItem>>
ProfileDigestCoordinator::makeDigestItem(HistoryItem item, std::shared_ptr<HistoryStore> history) {
    const QString text = trimmedWhitespaceAndNewlines(item.text);
    if (text.isEmpty()) co_return std::nullopt;
    ProfileDigestItem out;
    out.polishedText = graphemePrefix(text, maxTextLength);
    auto reading = screenshotText(item, history);
    out.ocrText = co_await reading;
    out.appName = item.dictalineContext ? trimmedNonEmpty(item.dictalineContext->appName) : std::nullopt;
    out.windowTitle = trimmedNonEmpty(item.windowTitle);
    out.url = trimmedNonEmpty(item.url);
    out.capturedAt = memoryPacketDateText(item.timestamp);
    co_return out;
}

QCoro::Task<std::optional<QString>> ProfileDigestCoordinator::screenshotText(HistoryItem item,
                                                                             std::shared_ptr<HistoryStore> history) {
    if (!history) co_return std::nullopt;
    const CancellationToken stop = state_->stop;
    const QString folder = history->itemFolder(item.id);
    QStringList texts;
    for (const SerializedDLMaterial& m : item.serializedMaterials.value_or(QList<SerializedDLMaterial>{})) {
        if (m.kind != SerializedDLMaterial::Kind::screenshot || !m.filePath) continue;
        if (trimmedWhitespaceAndNewlines(*m.filePath).isEmpty()) continue;
        // The recognised text goes to the backend: only files of the item's own folder, read
        // through the stored-file reader (no link, no FIFO, bounded) off the GUI thread.
        const std::optional<QString> path = AppPaths::joinInside(folder, *m.filePath);
        if (!path) continue;
        auto reading = runOn(GlobalQueues::utility().executor(), [file = *path] {
            return readStoredFile(file, QStringLiteral("history item"), HistoryStore::kMaxImageBytes);
        });
        const RegularFileReader::Result read = co_await std::move(reading);
        stop.checkCancelled();
        if (!read.ok()) continue;
        QString recognized;
        try {
            const std::shared_ptr<TextRecognizer> engine = recognizer();
            auto recognizing = engine->recognizeImageData(read.bytes);
            recognized = co_await recognizing;
        } catch (const std::exception&) {
            stop.checkCancelled();
            continue;
        }
        stop.checkCancelled();
        recognized = trimmedWhitespaceAndNewlines(recognized);
        if (recognized.isEmpty()) continue;
        texts << recognized;
        const QString joined = texts.join(QLatin1Char('\n'));
        if (graphemeCount(joined) >= maxTextLength) co_return graphemePrefix(joined, maxTextLength);
    }
    if (texts.isEmpty()) co_return std::nullopt;
    co_return texts.join(QLatin1Char('\n'));
}

} // namespace ostrel
