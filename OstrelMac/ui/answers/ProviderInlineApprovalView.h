#pragma once
// An agent's permission request inside its answer: an amber card naming the provider and what
// it wants, the agent's reason, the command it wants to run shown whole (monospaced, selectable,
// scrolling when long), and Decline / Allow once. A card just built or given a new request
// ignores clicks for 0.4 s, so a double click meant for something else approves nothing unread.

#include "providers/QuickAnswerProviderBridging.h"
#include "providers/QuickAnswerProviderChoice.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace ostrel {

class PillButton;

class ProviderInlineApprovalView : public QWidget {
    Q_OBJECT
public:
    static constexpr double clickGuardSeconds = 0.4;

    ProviderInlineApprovalView(QuickAnswerProviderID provider, QuickAnswerApprovalRequest request,
                               std::function<void()> onAllow, std::function<void()> onDecline,
                               QWidget* parent = nullptr);

    // Shows another request (the next of the queue): the click guard starts again.
    void setRequest(const QuickAnswerApprovalRequest& request);
    const QuickAnswerApprovalRequest& request() const { return request_; }

    QString title() const;
    // The reason line: the reason when it is not blank.
    std::optional<QString> reasonLine() const;
    // The command shown whole: the command when it is not empty.
    std::optional<QString> commandText() const;

    QLabel* reasonLabel() const { return reason_; }
    QPlainTextEdit* commandView() const { return command_; }
    PillButton* allowButton() const { return allow_; }
    PillButton* declineButton() const { return decline_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void fill();
    bool acceptsClicks() const;

    QuickAnswerProviderID provider_;
    QuickAnswerApprovalRequest request_;
    std::function<void()> onAllow_;
    std::function<void()> onDecline_;
    std::chrono::nanoseconds filledAt_{};
    QLabel* title_ = nullptr;
    QLabel* reason_ = nullptr;
    QPlainTextEdit* command_ = nullptr;
    PillButton* decline_ = nullptr;
    PillButton* allow_ = nullptr;
};

} // namespace ostrel
