// Every test of the account layer and above keeps its secrets in memory, never in the desktop's
// keyring.

#include "support/runtime/TestEnvironment.h"

#include "support/account/MemorySecretStore.h"

namespace {

const bool registered = [] {
    ostrel::test::addPerTestSetUp(
        [] { ostrel::SecretStore::install(std::make_shared<ostrel::test::MemorySecretStore>()); });
    return true;
}();

} // namespace
