#include "platform/linux/PulseAudioServer.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <mutex>

namespace ostrel {

namespace {

struct ServerInfoQuery {
    std::optional<QByteArray> defaultSource;
    bool answered = false;
};

void receiveServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<ServerInfoQuery*>(userdata);
    if (info && info->default_source_name && *info->default_source_name)
        query->defaultSource = QByteArray(info->default_source_name);
    query->answered = true;
}

// One connection, kept while the server keeps it: the permission poll asks every 1.5 s, and a
// connection takes a handshake and its shared memory each time. Between asks nobody runs its loop:
// what the server sends meanwhile waits in the socket, and a server gone shows at the next ask.
class KeptConnection {
public:
    static KeptConnection& shared() {
        // Never destroyed: a recording may still ask while the program exits.
        static auto* kept = new KeptConnection();
        return *kept;
    }

    std::optional<QByteArray> defaultSourceName() {
        std::lock_guard guard(lock_);
        // A server named anew (PULSE_SERVER) is asked from then on.
        const QByteArray server = qgetenv("PULSE_SERVER");
        if (server != server_) drop();
        server_ = server;
        // A kept connection may have lost its server since (a restarted one): one fresh try then.
        // One that stopped answering is not waited for twice.
        const bool kept = ready();
        ServerInfoQuery query;
        bool lost = false;
        if (ask(query, lost) || !kept || !lost) return query.defaultSource;
        query = {};
        ask(query, lost);
        return query.defaultSource;
    }

private:
    // The connection takes a handful of round trips; a bounded number of short polls keeps a
    // server that stopped answering from holding up the recording's start.
    static constexpr int pollMilliseconds = 20;
    static constexpr int maximumPolls = 50;

    // False (and the connection dropped) when no answer came; `lost` when the server went away.
    bool ask(ServerInfoQuery& query, bool& lost) {
        if (!ready() && !connect()) return false;
        pa_operation* operation = pa_context_get_server_info(context_, receiveServerInfo, &query);
        if (!operation) {
            lost = true;
            drop();
            return false;
        }
        const bool answered = run([&] { return query.answered; });
        lost = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
        // The answer must not arrive after the query is gone.
        if (!answered) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!answered) drop();
        return answered;
    }

    bool ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

    bool connect() {
        drop();
        loop_ = pa_mainloop_new();
        if (!loop_) return false;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Ostrel");
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            drop();
            return false;
        }
        if (!run([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
            drop();
            return false;
        }
        return true;
    }

    // Runs the loop until `done` holds, the connection fails or the polls run out.
    template <typename Done>
    bool run(Done done) {
        for (int polls = 0; polls < maximumPolls; ++polls) {
            if (done()) return true;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
            if (pa_mainloop_prepare(loop_, pollMilliseconds * 1000) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return done();
    }

    void drop() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_) {
            pa_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    std::mutex lock_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    QByteArray server_;
};

} // namespace

std::optional<QByteArray> pulseAudioDefaultSourceName() { return KeptConnection::shared().defaultSourceName(); }

} // namespace ostrel
