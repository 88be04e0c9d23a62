// Every test from the providers layer up gets a shared Codex bridge that finds no Codex program,
// so nothing starts an agent on this machine; the bridge's own tests make bridges that run the
// stand-in agent.

#include "support/runtime/TestEnvironment.h"

#include "providers/CodexAppServerBridge.h"
#include "runtime/ServiceRegistry.h"

namespace {

const bool registered = [] {
    ostrel::test::addPerTestSetUp([] {
        ostrel::CodexAppServerBridge::Configuration c;
        c.processFactory = [] { return std::make_unique<ostrel::FoundationCodexProcessController>(); };
        c.executableResolver = []() -> ostrel::CodexAppServerExecutable {
            throw ostrel::CodexAppServerError::notInstalled();
        };
        c.workingDirectory = ostrel::CodexAppServerBridge::defaultWorkingDirectory();
        ostrel::ServiceRegistry::instance().install<ostrel::CodexAppServerBridge>(
            std::make_shared<ostrel::CodexAppServerBridge>(std::move(c)));
    });
    return true;
}();

} // namespace
