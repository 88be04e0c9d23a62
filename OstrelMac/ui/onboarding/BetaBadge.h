#pragma once
// The small "Beta" capsule beside a guide title: a fixed word, never translated, in the accent
// colour on an 8 % tint of it.

#include <QWidget>

namespace ostrel {

class BetaBadge : public QWidget {
    Q_OBJECT
public:
    static inline const QString text = QStringLiteral("Beta");

    explicit BetaBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ostrel
