#pragma once
// How the local memory is explained, in the same words in two places: the last onboarding page
// and a sheet over the main window for users who finished onboarding before it existed. The
// views record nothing; their presenters mark the introduction as seen.

#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ostrel {

// The round "brain" badge: a circle `side` across in a light accent tint with the symbol over it.
class MemoryLinkBadge : public QWidget {
    Q_OBJECT
public:
    MemoryLinkBadge(double side, double symbolSize, QWidget* parent = nullptr);
    double side() const { return side_; }
    double symbolSize() const { return symbolSize_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double side_;
    double symbolSize_;
};

// The points of the disclosure, one row each (symbol, text), at most 330 wide; the texts follow
// the interface language and wrap rather than being cut.
class MemoryLinkDisclosureBullets : public QWidget {
    Q_OBJECT
public:
    struct Point {
        QString symbol;
        QString key;
    };
    // The four points both presenters show, in order.
    static const QList<Point>& standardPoints();

    explicit MemoryLinkDisclosureBullets(QList<Point> points = standardPoints(), QWidget* parent = nullptr);
    const QList<Point>& points() const { return points_; }
    // The row texts as shown, in order.
    QStringList shownTexts() const;

private:
    void retranslate();

    QList<Point> points_;
    QList<QLabel*> texts_;
};

// The sheet: badge, title, description, the points and "Got it" (the default button, so Return
// does the same). Got it accepts; the presenter records the dismissal however it happens.
class MemoryLinkIntroSheet : public QDialog {
    Q_OBJECT
public:
    explicit MemoryLinkIntroSheet(QWidget* parent = nullptr);
    QAbstractButton* doneButton() const { return done_; }
    QString shownTitle() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retranslate();

    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QAbstractButton* done_ = nullptr;
};

} // namespace ostrel
