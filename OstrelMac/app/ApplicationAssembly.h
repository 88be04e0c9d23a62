#pragma once
// The composition root: the shared services the program uses are installed here, in one place
// and in dependency order, before the event loop starts; a service the program starts using is
// added here too. Tests never call it: they install their own (the simulated desktop, a manual
// clock, temporary paths). The platform has no default and must be installed.

namespace ostrel {

// Installs the services and opens the account layer. Call once, with the QApplication created.
void assembleApplication();

} // namespace ostrel
