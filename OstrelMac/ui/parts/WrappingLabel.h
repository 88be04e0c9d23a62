#pragma once
// A word-wrapped label that asks for as many lines as its text needs at the width it will get:
// as wide as its text up to its maximum width, and tall enough for that width. A plain QLabel
// guesses a narrow width, and a layout that centres it gives it the height for the full width,
// so its last lines are cut off.

#include <QLabel>

namespace ostrel {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace ostrel
