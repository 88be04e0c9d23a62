#pragma once
// How a listener on its own X connection hears the end of a batch of events this program posted:
// a client message to a window of its own, which the poster sends behind the batch's events.

#include "platform/PostedEventLedger.h"

#include <memory>

struct xcb_connection_t;
struct xcb_client_message_event_t;

namespace ostrel {

// Makes the listener's window on `c` and its reader of the ledger.
std::shared_ptr<PostedEventLedger::Reader> listenForPostedEvents(xcb_connection_t* c, quint32 root,
                                                                 PostedEventLedger& ledger);
// Tells the reader of the batch end the message carries, if it is one sent to it.
void endPostedBatch(PostedEventLedger::Reader& reader, const xcb_client_message_event_t* event);

} // namespace ostrel
