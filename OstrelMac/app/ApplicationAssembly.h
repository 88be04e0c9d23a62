#pragma once
// The composition root: every shared service the program uses is installed here, in one place
// and in dependency order, before the event loop starts. Nothing else installs production
// services; tests install their own (the simulated desktop, a manual clock, temporary paths).

namespace ostrel {

// Installs the services and opens the account layer. Call once, with the QApplication created.
void assembleApplication();

} // namespace ostrel
