// Every test of the history layer and above ends as the program does: the history's writes, and
// the memory writes that may outlive their store, are done before the test's clock and paths go.

#include "support/runtime/TestEnvironment.h"

#include "history/HistoryStore.h"

namespace {

const bool registered = [] {
    ostrel::test::addPerTestEnd([] { ostrel::HistoryStore::flushAllStores(); });
    return true;
}();

} // namespace
