#include "ui/prompt/ChipAttachment.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"
#include "ui/SymbolTable.h"
#include "ui/WidgetStyle.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ostrel {

namespace {

const QColor kTextColor(0x33, 0x41, 0x55);
const QColor kBorderColor(0xE2, 0xE8, 0xF0);

QColor snippetColor() {
    QColor c(0xEC, 0x48, 0x99);
    c.setAlphaF(0.8f);
    return c;
}

QString cleaned(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

double textHeight(const QFont& font) { return QFontMetricsF(font).height(); }

struct SymbolIcon {
    const char* symbol;
    QColor tint;
};

std::optional<SymbolIcon> symbolFor(const QString& sourceType) {
    if (sourceType == u"url") return SymbolIcon{"globe", QColor(0x42, 0x85, 0xF4)};
    if (sourceType == u"window") return SymbolIcon{"macwindow", QColor(0x63, 0x66, 0xF1)};
    if (sourceType == u"screen_region") return SymbolIcon{"crop", QColor(0x8B, 0x5C, 0xF6)};
    if (sourceType == u"selection") return SymbolIcon{"text.cursor", QColor(0xEC, 0x48, 0x99)};
    return std::nullopt;
}

} // namespace

const QFont& ChipAttachment::chipNameFont() {
    static const QFont font = widgetFont(12, QFont::Medium);
    return font;
}

const QFont& ChipAttachment::chipSnippetFont() {
    static const QFont font = widgetFont(10, QFont::Normal);
    return font;
}

double ChipAttachment::textWidth(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

QString ChipAttachment::fitText(const QString& text, double width, double maxWidth, const QFont& font) {
    if (width <= maxWidth) return text;
    const QString ellipsis = QStringLiteral("…");
    for (qsizetype n = graphemeCount(text); n >= 1; --n) {
        const QString candidate = graphemePrefix(text, n) + ellipsis;
        if (textWidth(candidate, font) <= maxWidth) return candidate;
    }
    return graphemePrefix(text, 8) + ellipsis;
}

ChipAttachment::ChipAttachment(QString chipEmoji_, QString chipFileName_, std::optional<QUrl> fileURL_,
                               QString sourceType_, QString previewSnippet_, int lineCount_)
    : chipEmoji(std::move(chipEmoji_)), chipFileName(std::move(chipFileName_)), fileURL(std::move(fileURL_)),
      sourceType(std::move(sourceType_)), previewSnippet(std::move(previewSnippet_)), lineCount(lineCount_) {
    const QString name = cleaned(chipFileName);
    const QString excerpt = cleaned(previewSnippet);
    const double limit = previewSnippet.isEmpty() ? 286 : 160;
    shownName_ = fitText(name, textWidth(name, chipNameFont()), limit, chipNameFont());
    nameWidth_ = textWidth(shownName_, chipNameFont());

    if (!previewSnippet.isEmpty()) {
        const QString word =
            Loc::shared().t(lineCount == 1 ? QStringLiteral("widget.line") : QStringLiteral("widget.lines"));
        const QString linePart = lineCount < 1 ? QString() : QStringLiteral(" ~") + QString::number(lineCount) + word;
        const QString scissors = QStringLiteral("\u2702\uFE0F");
        const QString base = QLatin1Char(' ') + scissors + linePart;
        const double room = 286 - nameWidth_;
        suffix_ = base;
        if (room >= textWidth(base, chipSnippetFont()) + 20) {
            for (qsizetype k = std::min<qsizetype>(15, graphemeCount(excerpt)); k >= 1; --k) {
                const QString candidate = QLatin1Char(' ') + scissors + QStringLiteral(" \"") +
                                          graphemePrefix(excerpt, k) + QStringLiteral("...\"") + linePart;
                if (textWidth(candidate, chipSnippetFont()) <= room) {
                    suffix_ = candidate;
                    break;
                }
            }
        }
    }
    const double suffixWidth = suffix_.isEmpty() ? 0 : textWidth(suffix_, chipSnippetFont());
    width_ = std::ceil(std::min(nameWidth_ + 34 + suffixWidth, 320.0));
    height_ = std::ceil(std::max(textHeight(chipNameFont()), 14.0)) + 8;
}

bool ChipAttachment::drawChip(QPainter& p, const QRectF& bounds) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(bounds.topLeft());
    const double w = bounds.width(), h = bounds.height();
    QPainterPath card;
    card.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
    // A faint shadow one point below the card, then the card itself.
    p.fillPath(card.translated(0, 1), QColor(0, 0, 0, 15));
    p.fillPath(card, Qt::white);
    p.setPen(QPen(kBorderColor, 1));
    p.drawPath(card);

    // Top-left coordinates: the icon box is centred vertically either way.
    const QRectF iconBox(8, (h - 14) / 2, 14, 14);
    if (const auto symbol = symbolFor(sourceType)) {
        if (SymbolTable::fileName(QString::fromLatin1(symbol->symbol))) {
            SymbolTable::paint(p, QString::fromLatin1(symbol->symbol), 10.5, iconBox, symbol->tint);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(symbol->tint);
            p.drawEllipse(iconBox.adjusted(2, 2, -2, -2));
        }
    } else if (fileURL && fileURL->isLocalFile()) {
        const QIcon icon = QFileIconProvider().icon(QFileInfo(fileURL->toLocalFile()));
        icon.paint(&p, iconBox.toRect());
    } else {
        QFont emojiFont = widgetFont(10.5, QFont::Normal);
        p.setFont(emojiFont);
        p.setPen(kTextColor);
        p.drawText(QRectF(iconBox.x(), 0, iconBox.width(), h), Qt::AlignCenter, chipEmoji);
    }

    p.setFont(chipNameFont());
    p.setPen(kTextColor);
    const double nameHeight = textHeight(chipNameFont());
    p.drawText(QRectF(26, (h - nameHeight) / 2, nameWidth_ + 1, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
               shownName_);

    if (!suffix_.isEmpty()) {
        const double x = 26 + nameWidth_;
        const double available = w - x - 2;
        if (available > 0) {
            p.save();
            p.setClipRect(QRectF(x, 0, available, h));
            p.setFont(chipSnippetFont());
            p.setPen(snippetColor());
            const double sh = textHeight(chipSnippetFont());
            p.drawText(QPointF(x, (h - sh) / 2 + QFontMetricsF(chipSnippetFont()).ascent()), suffix_);
            p.restore();
        }
    }
    p.restore();
    return true;
}

QImage ChipAttachment::image(double devicePixelRatio) const {
    QImage out(QSize(int(std::ceil(width_ * devicePixelRatio)), int(std::ceil(height_ * devicePixelRatio))),
               QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    drawChip(p, QRectF(0, 0, width_, height_));
    return out;
}

} // namespace ostrel
