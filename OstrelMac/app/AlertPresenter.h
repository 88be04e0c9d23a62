#pragma once
// How the program raises an alert of its own (what it tells unasked: a damaged database, a history
// that is not kept, a launch notice), whoever raises it. One shows at a time and the rest wait
// their turn; none shows while a delivery holds the focus (DeliveryFocusHold), so an alert raised
// during a turn comes after its text is in. An alert blocks nothing: the rest of the program, and
// every way to quit, go on while it is open, and a quit closes it unanswered. GUI thread.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>

class QMessageBox;

namespace ostrel {

class DeliveryFocusHold;

class AlertPresenter : public QObject {
    Q_OBJECT
public:
    struct Alert {
        QString title;
        QString message;
        QStringList buttons;
        // The index of the button pressed (0 the first); never called for an alert a quit closed.
        std::function<void(int)> answered;
    };

    explicit AlertPresenter(DeliveryFocusHold& hold, QObject* parent = nullptr);
    ~AlertPresenter() override;
    // The program's one presenter.
    static AlertPresenter& shared();

    void present(Alert alert);
    // The alert on screen, if any.
    QMessageBox* current() const { return current_; }
    qsizetype waiting() const { return qsizetype(waiting_.size()); }

private:
    void showNext();
    void showNextSoon();
    void closeAll();

    DeliveryFocusHold& hold_;
    std::deque<Alert> waiting_;
    QPointer<QMessageBox> current_;
    bool nextPosted_ = false;
};

} // namespace ostrel
