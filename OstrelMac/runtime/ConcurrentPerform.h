#pragma once
// Dispatch's concurrentPerform: runs body(0) ... body(iterations - 1) on the calling thread and
// the user-initiated pool together, and returns when all have run. The caller takes part, so the
// call finishes even when no pool thread is free. The first exception a body throws is rethrown
// here after every started body has ended; bodies not yet started are skipped.

#include <QtGlobal>
#include <functional>

namespace ostrel {

void concurrentPerform(qsizetype iterations, const std::function<void(qsizetype)>& body);

} // namespace ostrel
