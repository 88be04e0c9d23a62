#pragma once
// The context of a namespace with a folder: an account's (`user`) or the pre-login one. It owns
// the namespace's history store, for an account also its profile and domain profile stores, a
// network session of its own, and the background work that must end with it. Teardown, in
// order: cancel and await its tasks, flush pending writes, invalidate the network session; a
// failing flush stops it there (the session stays valid) and is passed on.

#include "account/ActiveContext.h"
#include "account/AuthModels.h"
#include "account/DomainProfileStore.h"
#include "account/NamespaceProfileStore.h"
#include "runtime/Task.h"
#include "runtime/json/EnumText.h"
#include "transport/URLSession.h"

#include <QList>
#include <functional>
#include <memory>

namespace ostrel {

class SandboxedFileAccess;
class SupabaseAuthClient;

enum class UserContextTeardownStep { cancelTasks, flushPendingWrites, invalidateURLSession };
constexpr auto enumText(UserContextTeardownStep) {
    using enum UserContextTeardownStep;
    return std::to_array<EnumCase<UserContextTeardownStep>>({
        {cancelTasks, "cancelTasks"},
        {flushPendingWrites, "flushPendingWrites"},
        {invalidateURLSession, "invalidateURLSession"},
    });
}

// The context's own network session. It keeps no disk cache and no credentials, lives only as
// long as its context, and once invalidated cancels every request still running through it and
// refuses new ones.
class ContextURLSession {
public:
    explicit ContextURLSession(URLSession::Configuration configuration = {}, Clock* clock = nullptr);
    ~ContextURLSession();

    QCoro::Task<URLResponse> data(URLSession::Request request, URLSession::UploadProgress onUploadProgress = {});
    void invalidateAndCancel() { invalidation_.cancel(); }
    bool isInvalidated() const { return invalidation_.isCancelled(); }
    // Cancelled by invalidation; give it to requests made on session() directly.
    CancellationToken token() const { return invalidation_; }
    URLSession& session() { return *session_; }

private:
    std::unique_ptr<URLSession> session_;
    CancellationToken invalidation_;
};

class UserContext final : public ActiveContext {
public:
    using FlushAction = std::function<QCoro::Task<void>()>;
    using TeardownObserver = std::function<QCoro::Task<void>(UserContextTeardownStep)>;

    // Collaborators of the stores the context builds; unset ones are the shared services.
    struct Dependencies {
        // The signed-in user the profile store mirrors; SupabaseManager's current user when unset.
        std::function<std::optional<AuthUser>()> currentUser;
        NamespaceProfileStore::Dependencies profile;
        DomainProfileStore::Dependencies domainProfile;
    };

    // `ns` is user or preLoginInstall. Builds what is not given: the history store, for an
    // account the two profile stores, and the network session. Never fails.
    UserContext(Namespace ns, quint64 generation, std::shared_ptr<SupabaseAuthClient> supabase,
                std::shared_ptr<NamespaceHistory> history, std::shared_ptr<SandboxedFileAccess> fileAccess,
                std::shared_ptr<ContextURLSession> urlSession, FlushAction flushPendingWrites,
                TeardownObserver onTeardownStep, Dependencies dependencies);
    UserContext(Namespace ns, quint64 generation, std::shared_ptr<SupabaseAuthClient> supabase,
                std::shared_ptr<NamespaceHistory> history = nullptr,
                std::shared_ptr<SandboxedFileAccess> fileAccess = nullptr,
                std::shared_ptr<ContextURLSession> urlSession = nullptr, FlushAction flushPendingWrites = {},
                TeardownObserver onTeardownStep = {})
        : UserContext(std::move(ns), generation, std::move(supabase), std::move(history), std::move(fileAccess),
                      std::move(urlSession), std::move(flushPendingWrites), std::move(onTeardownStep), Dependencies()) {
    }
    ~UserContext() override;

    const std::shared_ptr<SupabaseAuthClient>& supabase() const { return supabase_; }
    const std::shared_ptr<ContextURLSession>& urlSession() const { return urlSession_; }

    // Work that must end with the context: cancelled and awaited by teardown.
    void addTask(TaskHandle<void> task);
    const QList<TaskHandle<void>>& tasks() const { return tasks_; }

    QCoro::Task<void> teardown() override;

private:
    std::shared_ptr<SupabaseAuthClient> supabase_;
    std::shared_ptr<ContextURLSession> urlSession_;
    FlushAction flushPendingWrites_;
    TeardownObserver onTeardownStep_;
    QList<TaskHandle<void>> tasks_;
};

} // namespace ostrel
