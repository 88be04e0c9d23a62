#include "dictation/DictalineFrameBuffer.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

DictalineFrameBuffer& DictalineFrameBuffer::shared() {
    return ServiceRegistry::instance().resolve<DictalineFrameBuffer>();
}

void DictalineFrameBuffer::startTurn() {
    assertMainThread();
    frames_.clear();
    active_ = true;
}

void DictalineFrameBuffer::append(DictalineFrame frame) {
    assertMainThread();
    if (active_) frames_.append(std::move(frame));
}

void DictalineFrameBuffer::reset() {
    assertMainThread();
    frames_.clear();
    active_ = false;
}

QList<DictalineFrame> DictalineFrameBuffer::drainFrames() {
    assertMainThread();
    active_ = false;
    return std::exchange(frames_, {});
}

} // namespace ostrel
