// Every test of the widgets and above answers save dialogs from a script, never with a real
// dialog; a test that saves installs its own answer. The symbols are read before a test draws
// (the program reads them ahead at its start).

#include "support/runtime/TestEnvironment.h"

#include "runtime/ServiceRegistry.h"
#include "support/ui/FakeSavePanel.h"
#include "ui/parts/SymbolTable.h"

namespace {

const bool registered = [] {
    ostrel::test::addPerTestSetUp([] {
        ostrel::ServiceRegistry::instance().install<ostrel::SavePanel>(std::make_shared<ostrel::test::FakeSavePanel>());
        ostrel::SymbolTable::readNow();
    });
    return true;
}();

} // namespace
