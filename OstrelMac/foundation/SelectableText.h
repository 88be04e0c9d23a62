#pragma once
// A read-only label the user can select and copy from: no border or background, 13-point
// system font in the secondary label colour, cut at the tail when it does not fit, and the first
// to give up width in a row.

#include <QLabel>
#include <QString>

namespace ostrel {

class SelectableText : public QLabel {
    Q_OBJECT
public:
    explicit SelectableText(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return fullText_; }
    void setText(const QString& text);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShownText();
    QString fullText_;
};

} // namespace ostrel
