#include "ui/prompt/ChipAttachment.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"
#include "ui/parts/FileIcons.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <algorithm>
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

// What a chip shows and how wide it is, measured from its values.
struct ChipMeasure {
    QString shownName;
    QString suffix;
    double nameWidth = 0;
    double width = 0;
    double height = 0;
};

ChipMeasure measure(const ChipAttachment& chip) {
    ChipMeasure m;
    const QFont& nameFont = ChipAttachment::chipNameFont();
    const QFont& snippetFont = ChipAttachment::chipSnippetFont();
    const QString name = cleaned(chip.chipFileName);
    const QString excerpt = cleaned(chip.previewSnippet);
    const double limit = chip.previewSnippet.isEmpty() ? 286 : 160;
    m.shownName = ChipAttachment::fitText(name, ChipAttachment::textWidth(name, nameFont), limit, nameFont);
    m.nameWidth = ChipAttachment::textWidth(m.shownName, nameFont);

    if (!chip.previewSnippet.isEmpty()) {
        const QString word =
            Loc::shared().t(chip.lineCount == 1 ? QStringLiteral("widget.line") : QStringLiteral("widget.lines"));
        const QString linePart =
            chip.lineCount < 1 ? QString() : QStringLiteral(" ~") + QString::number(chip.lineCount) + word;
        const QString scissors = QStringLiteral("\u2702\uFE0F");
        const QString base = QLatin1Char(' ') + scissors + linePart;
        const double room = 286 - m.nameWidth;
        m.suffix = base;
        if (room >= ChipAttachment::textWidth(base, snippetFont) + 20) {
            for (qsizetype k = std::min<qsizetype>(15, graphemeCount(excerpt)); k >= 1; --k) {
                const QString candidate = QLatin1Char(' ') + scissors + QStringLiteral(" \"") +
                                          graphemePrefix(excerpt, k) + QStringLiteral("...\"") + linePart;
                if (ChipAttachment::textWidth(candidate, snippetFont) <= room) {
                    m.suffix = candidate;
                    break;
                }
            }
        }
    }
    const double suffixWidth = m.suffix.isEmpty() ? 0 : ChipAttachment::textWidth(m.suffix, snippetFont);
    m.width = std::ceil(std::min(m.nameWidth + 34 + suffixWidth, 320.0));
    m.height = std::ceil(std::max(textHeight(nameFont), 14.0)) + 8;
    return m;
}

QString normalisedLineBreaks(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

int pieceCount(const QString& entry) { return int(normalisedLineBreaks(entry).split(QLatin1Char('\n')).size()); }

// Line breaks become spaces; spaces and tabs are trimmed at both ends.
QString flattened(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    qsizetype start = 0;
    qsizetype end = out.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(out[start])) ++start;
    while (end > start && blank(out[end - 1])) --end;
    return out.mid(start, end - start);
}

} // namespace

QString ChipAttachment::token() const {
    QString out = QStringLiteral("[") + chipFileName;
    if (!previewSnippet.isEmpty()) out += QStringLiteral(": \"") + previewSnippet + QLatin1Char('"');
    return out + QLatin1Char(']');
}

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

QString ChipAttachment::shownName() const { return measure(*this).shownName; }
QString ChipAttachment::suffix() const { return measure(*this).suffix; }

QSizeF ChipAttachment::size() const {
    const ChipMeasure m = measure(*this);
    return {m.width, m.height};
}

bool ChipAttachment::drawChip(QPainter& p, const QRectF& bounds) const {
    const ChipMeasure m = measure(*this);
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
        drawChipSymbol(p, QString::fromLatin1(symbol->symbol), iconBox, symbol->tint);
    } else if (fileURL && fileURL->isLocalFile()) {
        fileIcon(fileURL->toLocalFile()).paint(&p, iconBox.toRect());
    } else {
        QFont emojiFont = widgetFont(10.5, QFont::Normal);
        p.setFont(emojiFont);
        p.setPen(kTextColor);
        p.drawText(QRectF(iconBox.x(), 0, iconBox.width(), h), Qt::AlignCenter, chipEmoji);
    }

    p.setFont(chipNameFont());
    p.setPen(kTextColor);
    const double nameHeight = textHeight(chipNameFont());
    p.drawText(QRectF(26, (h - nameHeight) / 2, m.nameWidth + 1, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
               m.shownName);

    if (!m.suffix.isEmpty()) {
        const double x = 26 + m.nameWidth;
        const double available = w - x - 2;
        if (available > 0) {
            p.save();
            p.setClipRect(QRectF(x, 0, available, h));
            p.setFont(chipSnippetFont());
            p.setPen(snippetColor());
            const double sh = textHeight(chipSnippetFont());
            p.drawText(QPointF(x, (h - sh) / 2 + QFontMetricsF(chipSnippetFont()).ascent()), m.suffix);
            p.restore();
        }
    }
    p.restore();
    return true;
}

QImage ChipAttachment::image(double devicePixelRatio) const {
    const QSizeF s = size();
    QImage out(QSize(int(std::ceil(s.width() * devicePixelRatio)), int(std::ceil(s.height() * devicePixelRatio))),
               QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    drawChip(p, QRectF(QPointF(0, 0), s));
    return out;
}

void ChipTextObject::registerOn(QTextDocument& document) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    if (!layout || layout->handlerForObject(chipObjectType)) return;
    layout->registerHandler(chipObjectType, new ChipTextObject(&document));
}

QSizeF ChipTextObject::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
    const auto chip = chipOf(format);
    return chip ? chip->size() : QSizeF();
}

void ChipTextObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) {
    if (const auto chip = chipOf(format)) chip->drawChip(*painter, rect);
}

const QTextCharFormat& promptTypingFormat() {
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setFont(widgetFont(15, QFont::Normal));
        f.setForeground(QColor(0x1E, 0x29, 0x3B));
        return f;
    }();
    return format;
}

QTextCharFormat chipFormat(const ChipAttachment& chip) {
    QTextCharFormat f;
    f.setObjectType(chipObjectType);
    f.setProperty(chipAttachmentProperty, QVariant::fromValue(chip));
    // The chip's bottom sits a little below the baseline, level with the text's descent.
    f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return f;
}

std::optional<ChipAttachment> chipOf(const QTextFormat& format) {
    if (format.objectType() != chipObjectType) return std::nullopt;
    const QVariant value = format.property(chipAttachmentProperty);
    if (!value.canConvert<ChipAttachment>()) return std::nullopt;
    return value.value<ChipAttachment>();
}

QString editorString(const QTextDocument& document) {
    QString raw = document.toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw;
}

QString plainPromptText(const QTextDocument& document) {
    QString out;
    bool firstBlock = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!firstBlock) out += QLatin1Char('\n');
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QString text = fragment.text();
            if (const auto chip = chipOf(fragment.charFormat())) {
                // Equal chips side by side share one fragment: one token per character.
                for (QChar c : text) out += c == QChar::ObjectReplacementCharacter ? chip->token() : QString(c);
            } else {
                QString plain = text;
                plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
                out += plain;
            }
        }
    }
    return out;
}

const QRegularExpression& promptTokenExpression() {
    static const QRegularExpression expression(QStringLiteral("\\[([^\\]]+)\\]"));
    return expression;
}

PromptTokenParts splitPromptToken(const QString& inner) {
    const qsizetype marker = inner.indexOf(QStringLiteral(": \""));
    if (marker < 0) return {inner, {}};
    const QString rest = inner.mid(marker + 3);
    const qsizetype close = rest.lastIndexOf(QLatin1Char('"'));
    return {inner.left(marker), close < 0 ? QString() : rest.left(close)};
}

const PromptMaterial* materialNamed(const QList<PromptMaterial>& materials, const QString& name) {
    for (const PromptMaterial& m : materials)
        if (m.name == name) return &m;
    return nullptr;
}

ChipAttachment chipFor(const PromptMaterial& material, const QString& excerpt, int lineCount) {
    return {material.emoji, material.name, material.fileURL, material.sourceType, excerpt, lineCount};
}

int readingLineCount(const QString& excerpt, const PromptMaterial& material) {
    if (excerpt.isEmpty() || !material.selectedTextFull) return 0;
    QString needle = excerpt;
    if (needle.endsWith(QStringLiteral("..."))) needle.chop(3);
    needle = flattened(needle);
    const qsizetype needleLength = graphemeCount(needle);
    const QList<QString>& entries = *material.selectedTextFull;
    for (const QString& entry : entries) {
        const QString flat = flattened(normalisedLineBreaks(entry));
        const qsizetype n = std::min<qsizetype>({needleLength, graphemeCount(flat), 30});
        if (n < 4) continue;
        if (graphemePrefix(needle, n) == graphemePrefix(flat, n)) return pieceCount(entry);
    }
    if (entries.size() == 1 && needleLength >= 4) return pieceCount(entries.first());
    return 0;
}

int typingLineCount(const QString& excerpt, const PromptMaterial& material) {
    if (excerpt.isEmpty() || !material.selectedTextFull || material.selectedTextFull->isEmpty()) return 0;
    for (const QString& entry : *material.selectedTextFull) {
        QString head = graphemePrefix(entry, 20);
        head.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const qsizetype n = std::min(graphemeCount(excerpt), graphemeCount(head));
        if (excerpt.startsWith(graphemePrefix(head, n))) return pieceCount(entry);
    }
    return 0;
}

void makePromptAttributedString(QTextDocument& document, const QString& text, const QList<PromptMaterial>& materials) {
    ChipTextObject::registerOn(document);
    document.clear();
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    block.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(promptTypingFormat());
    auto appendPlain = [&](const QString& piece) {
        if (!piece.isEmpty()) cursor.insertText(piece, promptTypingFormat());
    };
    qsizetype at = 0;
    auto matches = promptTokenExpression().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        appendPlain(text.mid(at, match.capturedStart() - at));
        const QString inner = match.captured(1);
        const PromptTokenParts parts = splitPromptToken(inner);
        if (const PromptMaterial* material = materialNamed(materials, parts.name)) {
            const ChipAttachment chip = chipFor(*material, parts.excerpt, readingLineCount(parts.excerpt, *material));
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), chipFormat(chip));
        } else {
            appendPlain(match.captured(0));
        }
        at = match.capturedEnd();
    }
    appendPlain(text.mid(at));
}

int convertTypedTokens(QTextDocument& document, const QList<PromptMaterial>& materials, int caret) {
    ChipTextObject::registerOn(document);
    const QString string = editorString(document);
    QList<QRegularExpressionMatch> found;
    auto matches = promptTokenExpression().globalMatch(string);
    while (matches.hasNext()) found.append(matches.next());
    int newCaret = caret;
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const QRegularExpressionMatch& match = *it;
        const PromptTokenParts parts = splitPromptToken(match.captured(1));
        const PromptMaterial* material = materialNamed(materials, parts.name);
        if (!material) continue;
        const int start = int(match.capturedStart());
        const int length = int(match.capturedLength());
        bool holdsChip = false;
        for (int i = start; i < start + length && !holdsChip; ++i) {
            if (string[i] != QChar::ObjectReplacementCharacter) continue;
            QTextCursor probe(&document);
            probe.setPosition(i + 1);
            holdsChip = chipOf(probe.charFormat()).has_value();
        }
        if (holdsChip) continue;
        const ChipAttachment chip = chipFor(*material, parts.excerpt, typingLineCount(parts.excerpt, *material));
        QTextCursor cursor(&document);
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), chipFormat(chip));
        if (start < newCaret) newCaret = std::max(start, newCaret + 1 - length);
    }
    return std::min(newCaret, int(editorString(document).size()));
}

void drawChipSymbol(QPainter& painter, const QString& symbolName, const QRectF& rect, const QColor& color) {
    if (SymbolTable::fileName(symbolName)) {
        SymbolTable::paint(painter, symbolName, rect.height() * 0.75, rect, color);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect.adjusted(2, 2, -2, -2));
    painter.restore();
}

} // namespace ostrel
