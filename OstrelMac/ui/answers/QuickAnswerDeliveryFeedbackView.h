#pragma once
// How the delivery of one Quick Answer question ended, under its answer: the status of a live
// record that ended other than completed (or the status restored from history) with its
// failure, and a collapsed group of the question's earlier attempts. Reads its stream model
// only, and follows every change of it and of the language.

#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace ostrel {

class QAStreamViewModel;

class QuickAnswerDeliveryFeedbackView : public QWidget {
    Q_OBJECT
public:
    explicit QuickAnswerDeliveryFeedbackView(std::shared_ptr<QAStreamViewModel> stream, QWidget* parent = nullptr);

    // What is shown, for tests and the gallery: the status block's lines (empty when there is
    // none), the attempts label (empty when there are none) and whether the group is open.
    QStringList statusLines() const { return statusLines_; }
    QString attemptsLabel() const { return attemptsLabel_; }
    bool attemptsExpanded() const { return expanded_; }
    void setAttemptsExpanded(bool expanded);

private:
    void render();

    std::shared_ptr<QAStreamViewModel> stream_;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    QStringList statusLines_;
    QString attemptsLabel_;
    bool expanded_ = false;
};

} // namespace ostrel
