#pragma once
// This program's X selections (CLIPBOARD and PRIMARY), served by a thread with a connection of its
// own. A program that pastes asks the owner for the content and, as Qt does, may answer nothing
// else until it has it: served from the GUI thread, that paste would wait for whatever the GUI
// thread waits for, which can be a question to that very program. Here it is answered at once.
// Every hand-over of content to the program in front (a data target, not the list of targets or
// the time) is counted once the program has had it whole, a large one at the end of its
// incremental transfer: that count is the receipt of a paste. A clipboard manager's copy, or any
// other program's read, is not.

#include "runtime/Clock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class X11SelectionOwner {
public:
    enum class Selection { clipboard = 0, primary = 1 };
    // One target the content is offered as (an atom name such as "UTF8_STRING" or "image/png")
    // and its bytes, asked for on the owner's thread when a program wants them (nullopt: none).
    struct Format {
        QByteArray target;
        std::function<std::optional<QByteArray>()> data;
    };

    // Null when the display cannot be reached. A transfer that stalls ends after a while measured
    // on `clock` (it must outlive the owner), else Clock::shared().
    static std::unique_ptr<X11SelectionOwner> start(const QString& display = {}, Clock* clock = nullptr);
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    // Takes the selection with these formats (none: owned and empty); false when the server did
    // not give it. Asks the server only, never another program.
    bool own(Selection selection, QList<Format> formats);
    // Whether the server names this owner's window as the selection's owner now.
    bool ownsNow(Selection selection) const;
    // The hand-overs of content to the program in front counted so far, for every ownership of
    // the selection.
    quint64 transfers(Selection selection) const;
    // The window the selections are owned by.
    quint32 window() const;
    // At the program's end: asks the desktop's clipboard manager, where one runs, to keep a copy
    // of the clipboard this owner holds, served while it copies, and waits at most `limit` for
    // its answer. True once the manager said it has it; false where nothing is held, none runs,
    // or it refused or did not answer in time.
    bool handOverToClipboardManager(Clock::Duration limit);

private:
    struct State;
    X11SelectionOwner() = default;
    std::shared_ptr<State> state_;
};

} // namespace ostrel
