#pragma once
// The one action button of the Quick Answer widgets: a symbol (or a provider's brand mark) and
// a text on a rounded pill, in the accent for a primary action and slate on white otherwise.

#include "history/QuickAnswerProviderID.h"
#include "ui/parts/PillButton.h"

#include <functional>
#include <optional>

namespace ostrel {

class QAWidgetActionButton : public PillButton {
    Q_OBJECT
public:
    enum class Role { normal, primary };

    // `label` is shown as given (already localised by the caller).
    QAWidgetActionButton(QString icon, QString label, Role role, std::optional<QuickAnswerProviderID> providerMark,
                         std::function<void()> action, QWidget* parent = nullptr);

    Role role() const { return role_; }
    const std::optional<QuickAnswerProviderID>& providerMark() const { return providerMark_; }
    // Changes what the button shows (a copy button turning into its "Copied!" look).
    void setIconAndLabel(const QString& icon, const QString& label) { setContent(icon, label); }

    static Look lookFor(Role role);

private:
    Role role_;
    std::optional<QuickAnswerProviderID> providerMark_;
};

} // namespace ostrel
