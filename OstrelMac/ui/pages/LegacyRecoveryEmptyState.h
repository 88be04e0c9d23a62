#pragma once
// The card the history page shows in place of its empty list while data kept from before the
// current account waits to be imported: it says so and offers one button, which runs the action
// it was given (the page's request for the account page's recovery section). It decides nothing
// and imports nothing.

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace ostrel {

class LegacyRecoveryEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit LegacyRecoveryEmptyState(std::function<void()> onRestore, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QAbstractButton* restoreButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void fitMessage();

    std::function<void()> onRestore_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QAbstractButton* button_ = nullptr;
};

} // namespace ostrel
