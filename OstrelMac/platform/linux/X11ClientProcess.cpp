#include "platform/linux/X11ClientProcess.h"

#include "platform/linux/X11Xcb.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

namespace ostrel {

bool x11AnswersClientIds(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    if (!res || !res->present) return false;
    const Freed version(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
    return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

qint64 x11ClientProcess(xcb_connection_t* c, quint32 resource) {
    if (resource == XCB_NONE) return 0;
    const xcb_res_client_id_spec_t spec{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const Freed ids(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
    if (!ids) return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.reply); it.rem; xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return *xcb_res_client_id_value_value(it.data);
    return 0;
}

} // namespace ostrel
