#include "platform/linux/X11PostedEvents.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace ostrel {

std::shared_ptr<PostedEventLedger::Reader> listenForPostedEvents(xcb_connection_t* c, quint32 root,
                                                                 PostedEventLedger& ledger, bool catches) {
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, 0, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Made on the server before a batch's end can be sent to it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return ledger.addReader(window, catches);
}

void notePostedBatch(PostedEventLedger::Reader& reader, const xcb_client_message_event_t* event) {
    if (event->window != reader.tag() || event->format != 32) return;
    const quint64 batch = quint64(event->data.data32[0]) | (quint64(event->data.data32[1]) << 32);
    if (event->data.data32[2] == postedBatchStartMark)
        reader.batchStarted(batch);
    else
        reader.batchEnded(batch);
}

} // namespace ostrel
