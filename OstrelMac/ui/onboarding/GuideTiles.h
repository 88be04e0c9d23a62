#pragma once
// Small pieces of the getting-started page and the guide: a card teaching one hotkey, the
// bubble with the sentence to say, and a one-line notice with a coloured dot. Texts come
// finished from the host; only the tile's status and the bubble's label are looked up, again
// whenever the interface language changes.

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace ostrel {

class GettingStartedKeyTile : public QWidget {
    Q_OBJECT
public:
    GettingStartedKeyTile(QString keyLabel, QString title, QString description, bool isConfirmed,
                          QWidget* parent = nullptr);
    bool isConfirmed() const { return isConfirmed_; }
    QString statusText() const;
    QString statusSymbol() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    bool isConfirmed_;
    QLabel* status_ = nullptr;
    QLabel* statusIcon_ = nullptr;
};

class PromptBubble : public QWidget {
    Q_OBJECT
public:
    explicit PromptBubble(QString prompt, QWidget* parent = nullptr);
    QString labelText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_ = nullptr;
};

class GuideInlineNotice : public QWidget {
    Q_OBJECT
public:
    GuideInlineNotice(QString text, QColor color, QWidget* parent = nullptr);
    const QColor& color() const { return color_; }
    QLabel* textLabel() const { return text_; }
    // The dot's rectangle: level with the first line of the text.
    QRectF dotRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QLabel* text_ = nullptr;
};

} // namespace ostrel
