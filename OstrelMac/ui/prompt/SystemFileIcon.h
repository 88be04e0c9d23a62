#pragma once
// The icon of a prompt material: a tinted symbol for web addresses, windows, screen regions and
// selections; otherwise the desktop's icon of its file, or else its emoji.

#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

namespace ostrel {

class SystemFileIcon : public QWidget {
    Q_OBJECT
public:
    SystemFileIcon(std::optional<QUrl> fileURL, QString fallbackEmoji, double size, QString sourceType,
                   QWidget* parent = nullptr);

    // The symbol and its colour for a source type that has one.
    struct Symbol {
        QString name;
        QColor color;
    };
    static std::optional<Symbol> symbolFor(const QString& sourceType);

    const QString& sourceType() const { return sourceType_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QUrl> fileURL_;
    QString fallbackEmoji_;
    double size_;
    QString sourceType_;
};

} // namespace ostrel
