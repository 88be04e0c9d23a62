#pragma once
// The process behind an X client, from the X-Resource extension's client ids: many toolkits (Tk,
// Motif, plain Xlib programs) name no _NET_WM_PID, and a selection's reader names only a window.

#include <QtGlobal>

struct xcb_connection_t;

namespace ostrel {

// Whether the server answers client ids (X-Resource 1.2). Asks the server once; call it at connect.
bool x11AnswersClientIds(xcb_connection_t* c);
// The process of the local client that made `resource` (any id of its: a window is one), 0 when
// the server cannot tell (a remote client).
qint64 x11ClientProcess(xcb_connection_t* c, quint32 resource);

} // namespace ostrel
