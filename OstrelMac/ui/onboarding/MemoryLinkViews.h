#pragma once
// The memory introduction's shared pieces: the round "brain" badge and the list of the four
// disclosure points, shown by the onboarding's memory page and the main window's sheet.

#include <QList>
#include <QString>
#include <QWidget>

#include <utility>

namespace ostrel {

class MemoryLinkBadge : public QWidget {
    Q_OBJECT
public:
    MemoryLinkBadge(double side, double symbolSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double side_;
    double symbolSize_;
};

class MemoryLinkDisclosureBullets : public QWidget {
    Q_OBJECT
public:
    using Point = std::pair<QString, QString>; // symbol, text key
    // The four points both places show, in their order.
    static const QList<Point>& standardPoints();
    explicit MemoryLinkDisclosureBullets(QList<Point> points = standardPoints(), QWidget* parent = nullptr);
    QStringList texts() const;

private:
    void build();
    QList<Point> points_;
};

} // namespace ostrel
