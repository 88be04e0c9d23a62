#pragma once
// The program: one per user (a later start hands its ostrel:// URLs to the running one and
// exits), the composition root, the application delegate's launch, the application menu and the
// ordered tear-down when the event loop ends.

#include "ui/mainwindow/SidebarPage.h"

class QCoreApplication;
class QMenuBar;

namespace ostrel {

class AppDelegate;

class OstrelMacApp {
public:
    // The whole program; ends the process with its exit status (it never returns), without the
    // exit's static destructors.
    static int run(int argc, char** argv);
    // Keeps SIGTERM and SIGINT for the loop, which quits on them once it runs. From the
    // program's first instant on (run() does it too).
    static void catchQuitSignals();
    // Asks for a quit at each signal caught so, from the loop. Once per application object.
    static void quitOnCaughtSignals(QCoreApplication& app);

    // The application menu's commands on a window's menu bar.
    static void installCommands(QMenuBar& menuBar, AppDelegate& delegate);
    // Switches the main window's page when it is open; opens nothing.
    static void postNavigateToPage(SidebarPage page);
    // The end's writes, once the loop has returned: the histories' (their memories' after them,
    // whose files are then closed), the account's state files, the settings, and the background
    // work that may hand them more, waited for on a thread of their own while this thread keeps
    // serving its events; then what those events asked for. GUI thread.
    static void finishWrites();

private:
    // The program up to the application object's end.
    static int runApplication(int argc, char** argv);
};

} // namespace ostrel
