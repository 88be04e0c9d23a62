#include "runtime/HeapTrim.h"

#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {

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
        GlobalQueues::utility().async([] {
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        });
    });
}

} // namespace ostrel
