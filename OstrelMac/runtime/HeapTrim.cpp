#include "runtime/HeapTrim.h"

#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {

void trimHeap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

HeapTrim& HeapTrim::shared() {
    assertMainThread();
    return ServiceRegistry::instance().resolve<HeapTrim>();
}

HeapTrim::~HeapTrim() { timer_.cancel(); }

void HeapTrim::workEnded() {
    assertMainThread();
    timer_.cancel();
    pending_ = true;
    timer_ = Clock::shared().after(delay, nullptr, [this] {
        pending_ = false;
        GlobalQueues::utility().async([] { trimHeap(); });
    });
}

} // namespace ostrel
