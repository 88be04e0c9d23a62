#pragma once
// The one adapter of each kind, picked by a target's adapter type: chat websites through the
// browser bridge, the pasteboard, a command-line agent (also for MCP targets), and the Claude
// Code and Codex terminals. Made on first use and kept for the process; the table never changes.

#include "promptbuilder/BrowserAdapter.h"
#include "promptbuilder/CLIAdapter.h"
#include "promptbuilder/ClipboardAdapter.h"
#include "promptbuilder/TerminalPasteAdapter.h"

namespace ostrel {

class DeliveryCoordinator {
public:
    static DeliveryCoordinator& shared();

    DeliveryAdapter& adapter(const PromptTarget& target);

    BrowserAdapter browserAdapter;
    ClipboardAdapter clipboardAdapter;
    CLIAdapter cliAdapter;
    ClaudeCodeAdapter claudeCodeAdapter;
    CodexTerminalAdapter codexTerminalAdapter;
};

} // namespace ostrel
