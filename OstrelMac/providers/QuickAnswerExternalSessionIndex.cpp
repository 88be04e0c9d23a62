#include "providers/QuickAnswerExternalSessionIndex.h"

#include "providers/OutsideAgentSessionFiles.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>

namespace ostrel {

QuickAnswerExternalSessionIndex::QuickAnswerExternalSessionIndex(CodexPager codexPager, std::optional<QString> home)
    : codexPager_(std::move(codexPager)), home_(std::move(home)) {}

QuickAnswerExternalSessionIndex& QuickAnswerExternalSessionIndex::shared() {
    return ServiceRegistry::instance().resolve<QuickAnswerExternalSessionIndex>();
}

qint64 QuickAnswerExternalSessionIndex::filesRead() const {
    std::lock_guard lock(cacheLock_);
    return filesRead_;
}

QCoro::Task<QuickAnswerExternalDirectorySnapshot>
QuickAnswerExternalSessionIndex::directorySnapshot(std::set<QuickAnswerProviderID> providers, CancellationToken token) {
    QuickAnswerExternalDirectorySnapshot snapshot;

    if (providers.contains(QuickAnswerProviderID::codex)) {
        std::optional<QString> cursor;
        QSet<QString> seen;
        int pages = 0;
        try {
            for (;;) {
                token.checkCancelled();
                auto request = codexPager_ ? codexPager_(cursor) : CodexAppServerBridge::shared().listThreads(cursor);
                CodexThreadPage page = co_await std::move(request);
                snapshot.sessions.append(page.sessions);
                if (!page.nextCursor) break;
                // A server that hands back a cursor it gave before would page for ever.
                if (seen.contains(*page.nextCursor)) {
                    snapshot.isPartial = true;
                    break;
                }
                seen.insert(*page.nextCursor);
                if (++pages >= kMaxCodexPages) {
                    snapshot.isPartial = true;
                    break;
                }
                cursor = page.nextCursor;
            }
        } catch (const std::exception&) {
            snapshot.failedProviders.insert(QuickAnswerProviderID::codex);
        }
    }
    if (token.isCancelled()) co_return QuickAnswerExternalDirectorySnapshot{};

    const bool wantsFiles =
        providers.contains(QuickAnswerProviderID::claudeCode) || providers.contains(QuickAnswerProviderID::cursor);
    if (wantsFiles) {
        const QString home = home_.value_or(AppPaths::shared().home());
        auto job = queue_.run(
            [this, &providers, &home, &snapshot, token] { return scanFiles(providers, home, snapshot, token); });
        const bool finished = co_await std::move(job);
        if (!finished) co_return QuickAnswerExternalDirectorySnapshot{};
    }

    std::stable_sort(snapshot.sessions.begin(), snapshot.sessions.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
    QSet<QString> keys;
    QList<QuickAnswerExternalSession> kept;
    for (auto& session : snapshot.sessions) {
        const QString key = session.externalKey();
        if (keys.contains(key)) continue;
        keys.insert(key);
        kept.append(std::move(session));
    }
    snapshot.sessions = std::move(kept);
    co_return snapshot;
}

bool QuickAnswerExternalSessionIndex::scanFiles(const std::set<QuickAnswerProviderID>& providers, const QString& home,
                                                QuickAnswerExternalDirectorySnapshot& snapshot,
                                                const CancellationToken& token) {
    for (const auto provider : {QuickAnswerProviderID::claudeCode, QuickAnswerProviderID::cursor}) {
        if (!providers.contains(provider)) continue;
        QList<SessionFileCandidate> candidates;
        try {
            candidates = candidateSessionFiles(provider, home);
        } catch (const std::exception&) {
            snapshot.failedProviders.insert(provider);
            continue;
        }
        const qsizetype count = std::min(candidates.size(), kMaxFilesPerProvider);
        bool attributesFailed = false;
        for (qsizetype i = 0; i < count; ++i) {
            if (token.isCancelled()) return false;
            const auto& candidate = candidates[i];
            struct stat st {};
            const QByteArray native = QFile::encodeName(candidate.path);
            if (::stat(native.constData(), &st) != 0) {
                snapshot.failedProviders.insert(provider);
                attributesFailed = true;
                break;
            }
            const qint64 modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            const qint64 size = qint64(st.st_size);

            std::optional<QuickAnswerExternalSession> value;
            bool hit = false;
            {
                std::lock_guard lock(cacheLock_);
                if (auto it = files_.constFind(candidate.path);
                    it != files_.cend() && it->modifiedNs == modifiedNs && it->size == size) {
                    value = it->value;
                    hit = true;
                }
            }
            if (!hit) {
                const QDateTime modified = QDateTime::fromMSecsSinceEpoch(modifiedNs / 1'000'000, Qt::UTC);
                try {
                    value = parseSessionFile(candidate.path, candidate.source, modified);
                } catch (const std::exception&) {
                    value.reset();
                }
                std::lock_guard lock(cacheLock_);
                files_.insert(candidate.path, CachedFile{modifiedNs, size, value});
                ++filesRead_;
            }
            if (value) snapshot.sessions.append(std::move(*value));
        }
        if (!attributesFailed && candidates.size() > kMaxFilesPerProvider) snapshot.isPartial = true;
    }
    return true;
}

} // namespace ostrel
