#pragma once
// Scripts on a desktop where the programs cannot be scripted but show their state to assistive
// technology: the browser's front tab address and selected text, and the file manager's
// selected items, are read from their accessibility elements (the browser's address from its
// extension first, when one is connected); every other script goes to the script program.
// Any thread; a run ends within its time-out.

#include "platform/Automation.h"

#include <memory>
#include <optional>

namespace ostrel {

class Accessibility;
class Workspace;

class AccessibilityAutomation final : public Automation {
public:
    // The services must outlive this; `scripts` runs what the elements cannot answer.
    AccessibilityAutomation(std::shared_ptr<Automation> scripts, std::shared_ptr<Accessibility> accessibility,
                            std::shared_ptr<Workspace> workspace);
    AutomationResult run(const AutomationScript& script, Clock::Duration timeout) override;

    // Elements searched under one window at most: lists may hold thousands.
    static constexpr int searchBudget = 400;

private:
    AutomationResult tabURL(const AutomationScript& script, Clock::Duration deadline);
    AutomationResult pageSelection(const AutomationScript& script, Clock::Duration deadline);
    AutomationResult fileSelection(const AutomationScript& script, Clock::Duration deadline);

    std::shared_ptr<Automation> scripts_;
    std::shared_ptr<Accessibility> accessibility_;
    std::shared_ptr<Workspace> workspace_;
};

} // namespace ostrel
