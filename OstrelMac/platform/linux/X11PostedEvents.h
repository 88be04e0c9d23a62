#pragma once
// How a listener on its own X connection hears the start and the end of a batch of events this
// program posted: client messages to a window of its own, which the poster sends ahead of and
// behind the batch's events.

#include "platform/PostedEventLedger.h"

#include <memory>

struct xcb_connection_t;
struct xcb_client_message_event_t;

namespace ostrel {

// Makes the listener's window on `c` and its reader of the ledger (one that catches, for the
// connection that holds grabs).
std::shared_ptr<PostedEventLedger::Reader> listenForPostedEvents(xcb_connection_t* c, quint32 root,
                                                                 PostedEventLedger& ledger, bool catches = false);
// The second word of a batch's number is followed by this one: 0 at its end, 1 at its start.
inline constexpr quint32 postedBatchStartMark = 1;
// Tells the reader of the batch start or end the message carries, if it is one sent to it.
void notePostedBatch(PostedEventLedger::Reader& reader, const xcb_client_message_event_t* event);

} // namespace ostrel
