#include "account/ActiveContext.h"

#include "account/DomainProfileStore.h"
#include "account/NamespaceHistory.h"
#include "account/NamespaceProfileStore.h"
#include "runtime/MainActor.h"

namespace ostrel {

ActiveContext::~ActiveContext() = default;

QCoro::Task<void> ActiveContext::teardown() { co_await mainActor(); }

} // namespace ostrel
