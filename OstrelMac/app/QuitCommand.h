#pragma once
// The program's one Quit command, Ctrl+Q: the item of the window's menu and of the tray's, and
// the key in every window the program shows. A sheet or an alert in front blocks the window whose
// menu holds it, so the command is also put on each window as it takes the focus; one action
// everywhere, so the key is never ambiguous. Asks through QuitRequest. GUI thread.

class QAction;

namespace ostrel {

class QuitCommand {
public:
    // Made on first use (the application must exist); follows the interface language.
    static QAction& action();
};

} // namespace ostrel
