#pragma once
// Plain text wrapped to the widget's width, with extra space between lines, growing in height
// to show every line; or at most `maxLines`, the last one cut with "…". Never read as markup.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace ostrel {

class WrappedText : public QWidget {
    Q_OBJECT
public:
    WrappedText(QString text, QFont font, QColor color, double lineSpacing = 0, int maxLines = 0,
                QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The lines as drawn at `width` (the last one cut when lines were left out).
    QStringList shownLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Line {
        QString text;
        double y = 0;
    };
    QList<Line> layoutLines(double width, double* height) const;

    QString text_;
    QFont font_;
    QColor color_;
    double lineSpacing_;
    int maxLines_;
};

} // namespace ostrel
