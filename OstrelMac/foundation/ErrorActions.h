#pragma once
// The buttons of the error hint. Their effects belong to layers above this one (the window
// manager that shows the hint, the main window, the permission manager), which plug in through
// ErrorActionTarget; the recording manager makes its buttons with its own target.

#include "foundation/UserFacingError.h"

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class ErrorActionTarget {
public:
    virtual ~ErrorActionTarget() = default;
    virtual void hideErrorHint() = 0;
    // Opens the main window on its account page.
    virtual void openAccountPage() = 0;
    // Opens the privacy settings of the pane; by default through the platform's system settings.
    virtual void openSystemSettings(SystemSettingsPane pane);
};

// A button for `kind` whose handler first hides the hint, then: retry runs `retry`, the
// settings kinds open their privacy pane, signIn and seeUsage open the account page, dismiss
// does nothing more. No kind, or retry without a retry action, gives no button. The handler
// always runs on the GUI thread (it is posted there when called elsewhere).
std::optional<ErrorButton> makeErrorButton(const std::optional<ErrorActionKind>& kind, std::function<void()> retry,
                                           std::shared_ptr<ErrorActionTarget> target);

} // namespace ostrel
