#pragma once
// A conversation's approval mode: the capsule in the conversation header (amber while the agent
// is unrestricted) and its popover listing the provider's own modes with their explanations,
// greyed where the model cannot use them, and what the agent can reach under the current one.
// The controls own no data: the chosen mode goes to `onSelect`.

#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerMCPStatus.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <functional>

class QScrollArea;

namespace ostrel {

class Loc;

struct ApprovalControlsConfig {
    QuickAnswerProviderID provider = QuickAnswerProviderID::codex;
    QuickAnswerApprovalMode selection;
    std::optional<QuickAnswerModelOption> modelOption;
    QuickAnswerMCPStatus mcpStatus = QuickAnswerMCPStatus::unknown();
    std::function<void()> onRefreshCapabilities; // optional
    bool isEnabled = true;
    std::function<void(const QuickAnswerApprovalMode&)> onSelect;

    const QuickAnswerApprovalCatalog& catalog() const { return QuickAnswerApprovalCatalog::catalog(provider); }
};

class ProviderApprovalModePopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 350;
    static constexpr int listHeightCap = 320;

    ProviderApprovalModePopover(Loc& loc, ApprovalControlsConfig config, QWidget* parent = nullptr);
    void setConfig(ApprovalControlsConfig config);

    // One line per server ("name · state"); the state's text alone for the other states.
    static QString mcpStatusSummary(const Loc& loc, const QuickAnswerMCPStatus& status);
    int listHeight() const;

private:
    void rebuild();

    Loc& loc_;
    ApprovalControlsConfig config_;
    QScrollArea* scroll_ = nullptr;
};

class ProviderApprovalModeMenu : public QAbstractButton {
    Q_OBJECT
public:
    ProviderApprovalModeMenu(Loc& loc, ApprovalControlsConfig config, QWidget* parent = nullptr);
    ~ProviderApprovalModeMenu() override;

    void setConfig(ApprovalControlsConfig config);
    std::optional<QuickAnswerApprovalOption> currentOption() const;
    QString titleText() const;
    QString helpText() const;
    bool isUnrestricted() const;
    QColor foreground() const;
    QColor fill() const;
    QColor outline() const;

    bool isPresented() const { return popup_ && popup_->isVisible(); }
    void setPresented(bool presented);
    ProviderApprovalModePopover* popover() const { return popover_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ApprovalControlsConfig popoverConfig();
    void refresh();

    Loc& loc_;
    ApprovalControlsConfig config_;
    QPointer<QFrame> popup_;
    QPointer<ProviderApprovalModePopover> popover_;
};

} // namespace ostrel
