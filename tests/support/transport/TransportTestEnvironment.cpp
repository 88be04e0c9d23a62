// Every test of the backend layer and above maps errors the way the program does.

#include "support/runtime/TestEnvironment.h"

#include "transport/BackendErrorMapping.h"

namespace {

const bool registered = [] {
    ostrel::test::addPerTestSetUp([] { ostrel::registerBackendErrorMappers(); });
    return true;
}();

} // namespace
