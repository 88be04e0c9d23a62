#pragma once
// The screen frames of the current dictation turn (the frontmost window at the start and at each
// window change). For now what it holds and its turn boundaries; GUI thread.

#include "dictation/DictalineFrame.h"

#include <QList>

namespace ostrel {

class DictalineFrameBuffer {
public:
    static DictalineFrameBuffer& shared();

    bool active() const { return active_; }
    const QList<DictalineFrame>& frames() const { return frames_; }

    void startTurn();
    void append(DictalineFrame frame);
    // Drops what it holds and stops collecting.
    void reset();
    // The frames so far; the buffer is then empty and inactive.
    QList<DictalineFrame> drainFrames();

private:
    bool active_ = false;
    QList<DictalineFrame> frames_;
};

} // namespace ostrel
