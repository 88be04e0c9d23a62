#include "platform/linux/PulseAudioServer.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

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

} // namespace

std::optional<QByteArray> pulseAudioDefaultSourceName() {
    // The connection takes a handful of round trips; a bounded number of short polls keeps a
    // server that stopped answering from holding up the recording's start.
    constexpr int pollMilliseconds = 20;
    constexpr int maximumPolls = 50;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return std::nullopt;
    ServerInfoQuery query;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Ostrel");
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_operation* operation = nullptr;
        for (int polls = 0; !query.answered && polls < maximumPolls; ++polls) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY && !operation) {
                operation = pa_context_get_server_info(context, receiveServerInfo, &query);
                if (!operation) break;
            }
            if (pa_mainloop_prepare(loop, pollMilliseconds * 1000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        if (operation) {
            // The answer must not arrive after the query is gone.
            if (!query.answered) pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return query.defaultSource;
}

} // namespace ostrel
