#include "account/UserContext.h"

#include "account/NamespaceHistory.h"
#include "account/SandboxedFileAccess.h"
#include "account/SupabaseManager.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"

namespace ostrel {

// ---- ContextURLSession ---------------------------------------------------------------------------

ContextURLSession::ContextURLSession(URLSession::Configuration configuration, Clock* clock)
    : session_(std::make_unique<URLSession>(configuration, clock)) {}

ContextURLSession::~ContextURLSession() = default;

QCoro::Task<URLResponse> ContextURLSession::data(URLSession::Request request,
                                                 URLSession::UploadProgress onUploadProgress) {
    auto task = session_->data(std::move(request), std::move(onUploadProgress), invalidation_);
    co_return co_await std::move(task);
}

// ---- UserContext ---------------------------------------------------------------------------------

namespace {
QCoro::Task<void> nothingToFlush() { co_return; }
} // namespace

UserContext::UserContext(Namespace ns, quint64 generation, std::shared_ptr<SupabaseAuthClient> supabase,
                         std::shared_ptr<NamespaceHistory> history, std::shared_ptr<SandboxedFileAccess> fileAccess,
                         std::shared_ptr<ContextURLSession> urlSession, FlushAction flushPendingWrites,
                         TeardownObserver onTeardownStep, Dependencies dependencies)
    : ActiveContext(ns, generation, ns.storageIdentifier() + QLatin1Char('-') + QString::number(generation)),
      supabase_(std::move(supabase)),
      flushPendingWrites_(flushPendingWrites ? std::move(flushPendingWrites) : FlushAction(nothingToFlush)),
      onTeardownStep_(std::move(onTeardownStep)) {
    Q_ASSERT(ns.kind() != Namespace::Kind::signedOut);
    history_ = history ? std::move(history) : NamespaceHistory::make(ns, fileAccess);
    if (ns.kind() == Namespace::Kind::user) {
        const std::optional<AuthUser> user =
            dependencies.currentUser ? dependencies.currentUser() : SupabaseManager::shared().currentUser.get();
        const std::shared_ptr<SandboxedFileAccess> access =
            fileAccess ? fileAccess : SandboxedFileAccess::forNamespace(ns);
        profile_ = std::make_shared<NamespaceProfileStore>(ns, user, access, dependencies.profile);
        domainProfile_ = std::make_shared<DomainProfileStore>(ns, fileAccess, dependencies.domainProfile);
    }
    urlSession_ = urlSession ? std::move(urlSession) : std::make_shared<ContextURLSession>();
}

UserContext::~UserContext() = default;

void UserContext::addTask(TaskHandle<void> task) { tasks_.append(std::move(task)); }

QCoro::Task<void> UserContext::teardown() {
    co_await mainActor();
    // The caller holds the context; this keeps it for a caller that lets go mid-teardown.
    const std::shared_ptr<ActiveContext> keep = weak_from_this().lock();

    if (onTeardownStep_) {
        auto step = onTeardownStep_(UserContextTeardownStep::cancelTasks);
        co_await std::move(step);
    }
    const QList<TaskHandle<void>> taken = std::exchange(tasks_, {});
    for (const TaskHandle<void>& task : taken) task.cancel();
    for (const TaskHandle<void>& task : taken) {
        try {
            auto end = task.value();
            co_await std::move(end);
        } catch (...) {
            logFailure("user context task"); // a cancellation, the usual end, is not logged
        }
    }

    if (onTeardownStep_) {
        auto step = onTeardownStep_(UserContextTeardownStep::flushPendingWrites);
        co_await std::move(step);
    }
    auto flush = flushPendingWrites_();
    co_await std::move(flush);

    if (onTeardownStep_) {
        auto step = onTeardownStep_(UserContextTeardownStep::invalidateURLSession);
        co_await std::move(step);
    }
    urlSession_->invalidateAndCancel();
}

} // namespace ostrel
