#pragma once
// The picture of one material reference in the prompt editor: a small white card with the
// material's icon, its name and, for a quoted selection, a short excerpt with its line count.
// Texts are measured and the size fixed once, when the chip is made; the image is drawn from
// what was measured.

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <optional>

class QPainter;

namespace ostrel {

class ChipAttachment {
public:
    ChipAttachment(QString chipEmoji, QString chipFileName, std::optional<QUrl> fileURL, QString sourceType,
                   QString previewSnippet, int lineCount);

    const QString chipEmoji;
    const QString chipFileName;
    const std::optional<QUrl> fileURL;
    const QString sourceType;
    const QString previewSnippet;
    const int lineCount;

    // The name as shown (cleaned and shortened) and the excerpt suffix (empty for a plain
    // reference).
    const QString& shownName() const { return shownName_; }
    const QString& suffix() const { return suffix_; }
    // x 0, y -3 (the chip sits 3 points below the baseline), the chip's width and height.
    QRectF bounds() const { return QRectF(0, -3, width_, height_); }

    // The text itself when `width` fits in `maxWidth`, else its longest prefix with "…" that
    // fits, else its first 8 characters with "…".
    static QString fitText(const QString& text, double width, double maxWidth, const QFont& font);

    // Draws the chip into `bounds` (top-left origin); always true.
    bool drawChip(QPainter& painter, const QRectF& bounds) const;
    // The chip at `devicePixelRatio` device pixels per point.
    QImage image(double devicePixelRatio = 1) const;

    static const QFont& chipNameFont();
    static const QFont& chipSnippetFont();
    // The width of `text` in `font`, in points.
    static double textWidth(const QString& text, const QFont& font);

private:
    QString shownName_;
    QString suffix_;
    double nameWidth_ = 0;
    double width_ = 0;
    double height_ = 0;
};

} // namespace ostrel
