#pragma once
// The line the home and history pages show while the account's history is not being kept on
// disk: the folder and why, and that what the page lists goes when the program quits. The rows
// and counts stay: they are the only copy the user can still reach. Hidden while it is kept.

#include "history/HistoryStore.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace ostrel {

class Loc;

// Why the history is not kept, in the interface's language.
QString historyNotKeptReason(const HistoryKeepFailure& failure, const Loc& loc);
// The text of `key` ("%@" the folder, "%@" the reason) for the failure.
QString historyNotKeptText(const QString& key, const HistoryKeepFailure& failure, const Loc& loc);

class HistoryNotKeptBanner : public QWidget {
    Q_OBJECT
public:
    explicit HistoryNotKeptBanner(QWidget* parent = nullptr);

    // Follows `store` (none: hidden) until another is given.
    void follow(HistoryStore* store);
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }

signals:
    // After it was shown or hidden by what the store said.
    void shownChanged(bool shown);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showFailure(const std::optional<HistoryKeepFailure>& failure);
    void retranslate();

    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QPointer<HistoryStore> store_;
    QMetaObject::Connection observation_;
};

} // namespace ostrel
