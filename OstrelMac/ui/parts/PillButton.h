#pragma once
// A plain button drawn as a rounded pill: an optional leading symbol (or any painted mark), then
// a text, on a fill with a thin border. The result widgets' action buttons and toolbars are all
// this one button with their own colours.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <functional>

namespace ostrel {

class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QColor foreground;
        QColor background;
        QColor border; // invalid: none
        double radius = 8;
        QMargins padding{14, 6, 14, 6};
        double symbolPoints = 13;
        QFont::Weight symbolWeight = QFont::Normal;
        double textPoints = 12;
        QFont::Weight textWeight = QFont::Medium;
        int spacing = 5;
        QSize minimumSize;
    };
    // Paints a mark of `size` in the symbol's place (a provider's brand mark).
    using MarkPainter = std::function<void(QPainter&, const QRectF&)>;

    PillButton(QString symbol, QString text, Look look, QWidget* parent = nullptr);

    void setContent(const QString& symbol, const QString& text);
    void setLook(const Look& look);
    void setMark(double size, MarkPainter paint);
    const QString& symbol() const { return symbol_; }
    const Look& look() const { return look_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    Look look_;
    double markSize_ = 0;
    MarkPainter mark_;
};

} // namespace ostrel
