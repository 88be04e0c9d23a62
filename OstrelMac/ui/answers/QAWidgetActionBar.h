#pragma once
// The row of buttons under a Quick Answer: the caller's leading actions on the left, then Copy
// (with its 2 s "Copied!" look) and Re-ask on the right, then the caller's trailing actions.
// The copied flag belongs to the caller; the bar sets it on a copy and clears it 2 s later.

#include "ui/answers/QAWidgetActionButton.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

struct QAWidgetAction {
    QUuid id;
    QString icon;
    QString label; // already localised
    QAWidgetActionButton::Role role = QAWidgetActionButton::Role::normal;
    std::optional<QuickAnswerProviderID> providerMark;
    std::function<void()> action;
};

// A Boolean the caller owns, read and written through the bar. The owner bounds the reset: a
// reset due after it is gone does nothing.
struct QAWidgetCopiedBinding {
    QPointer<QObject> owner;
    std::function<bool()> get;
    std::function<void(bool)> set;
};

class QAWidgetActionBar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QList<QAWidgetAction> leadingActions;
        QList<QAWidgetAction> trailingActions;
        bool canCopy = false;
        QAWidgetCopiedBinding copied;
        std::function<void()> onCopy;
        std::function<void()> onReask; // none: no Re-ask button
        std::optional<QString> reaskLabel;
        QAWidgetActionButton::Role reaskRole = QAWidgetActionButton::Role::normal;
    };

    explicit QAWidgetActionBar(Options options, QWidget* parent = nullptr);

    // The buttons left to right.
    QList<QAWidgetActionButton*> buttons() const;
    QAWidgetActionButton* copyButton() const { return copyButton_; }
    QAWidgetActionButton* reaskButton() const { return reaskButton_; }
    // Follows the caller's copied flag (after a change the caller made itself).
    void refreshCopied();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void copy();

    Options options_;
    QAWidgetActionButton* copyButton_ = nullptr;
    QAWidgetActionButton* reaskButton_ = nullptr;
};

} // namespace ostrel
