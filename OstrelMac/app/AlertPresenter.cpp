#include "app/AlertPresenter.h"

#include "delivery/DeliveryFocusHold.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/QuitRequest.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace ostrel {

AlertPresenter::AlertPresenter(DeliveryFocusHold& hold, QObject* parent) : QObject(parent), hold_(hold) {
    // After the token's turn: a delivery that takes the next hold in the same turn keeps it.
    connect(&hold_, &DeliveryFocusHold::released, this, &AlertPresenter::showNextSoon);
    // Before the loop is asked to end, so no open alert can refuse the quit.
    connect(&QuitRequest::instance(), &QuitRequest::requested, this, &AlertPresenter::closeAll);
}

AlertPresenter::~AlertPresenter() { delete current_.data(); }

AlertPresenter& AlertPresenter::shared() {
    // Never destroyed: an alert raised during the exit finds it.
    static AlertPresenter& presenter = *new AlertPresenter(DeliveryFocusHold::shared());
    return presenter;
}

void AlertPresenter::present(Alert alert) {
    assertMainThread();
    waiting_.push_back(std::move(alert));
    showNext();
}

void AlertPresenter::showNextSoon() {
    if (std::exchange(nextPosted_, true)) return;
    auto main = Executor::main();
    if (!main) {
        nextPosted_ = false;
        return;
    }
    main->post([self = QPointer<AlertPresenter>(this)] {
        if (!self) return;
        self->nextPosted_ = false;
        self->showNext();
    });
}

void AlertPresenter::showNext() {
    if (current_ || waiting_.empty() || hold_.isHeld()) return;
    Alert alert = std::move(waiting_.front());
    waiting_.pop_front();
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Never modal: a modal box would take the menus, the tray and the quit key from the program.
    box->setWindowModality(Qt::NonModal);
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    QList<QAbstractButton*> added;
    for (const QString& text : std::as_const(alert.buttons)) added << box->addButton(text, QMessageBox::AcceptRole);
    // Closed by its window's close button or Escape: answered as its last button.
    if (!added.isEmpty()) box->setEscapeButton(added.last());
    connect(box, &QMessageBox::buttonClicked, this,
            [added, answered = std::move(alert.answered)](QAbstractButton* clicked) {
                if (answered) answered(int(added.indexOf(clicked)));
            });
    connect(box, &QObject::destroyed, this, &AlertPresenter::showNextSoon);
    current_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void AlertPresenter::closeAll() {
    waiting_.clear();
    if (QMessageBox* box = current_.data()) {
        current_ = nullptr;
        box->disconnect(this);
        box->hide();
        box->deleteLater();
    }
}

} // namespace ostrel
