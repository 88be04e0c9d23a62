#include "ui/prompt/ChipAttachment.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"
#include "ui/SymbolTable.h"
#include "ui/WidgetStyle.h"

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

constexpr double kChipHeight = 22;
constexpr double kChipMaxWidth = 320;
constexpr double kIconSide = 14;
constexpr double kPadding = 7;
constexpr double kGap = 4;
constexpr int kSnippetCharacters = 24;

struct KindStyle {
    const char* symbol;
    const char* colour;
};

std::optional<KindStyle> kindStyle(const QString& sourceType) {
    if (sourceType == u"url") return KindStyle{"globe", "#4285f4"};
    if (sourceType == u"window") return KindStyle{"macwindow", "#6366f1"};
    if (sourceType == u"screen_region") return KindStyle{"crop", "#8b5cf6"};
    if (sourceType == u"selection") return KindStyle{"text.cursor", "#ec4899"};
    return std::nullopt;
}

QFont nameFont() { return widgetFont(12, QFont::Medium); }
QFont detailFont() { return widgetFont(11, QFont::Normal); }

QString shortenedSnippet(const QString& snippet) {
    QString flat = snippet;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat = trimmedWhitespaceAndNewlines(flat);
    if (graphemeCount(flat) <= kSnippetCharacters) return flat;
    return graphemePrefix(flat, kSnippetCharacters) + QStringLiteral("\u2026");
}

QString lineLabel(int lineCount) {
    const QString unit =
        Loc::shared().t(lineCount == 1 ? QStringLiteral("widget.line") : QStringLiteral("widget.lines"));
    return QString::number(lineCount) + QLatin1Char(' ') + unit;
}

// The pieces of a chip's picture, laid out from the left.
struct ChipLayout {
    QString name;
    QString snippet;
    QString lines;
    double width = 0;
};

ChipLayout layoutChip(const ChipAttachment& chip) {
    ChipLayout out;
    const QFontMetricsF nameMetrics(nameFont());
    const QFontMetricsF detailMetrics(detailFont());
    double fixed = kPadding + kIconSide + kGap + kPadding;
    QString snippet;
    QString lines;
    if (!chip.previewSnippet.isEmpty()) {
        snippet = QStringLiteral("\u201C") + shortenedSnippet(chip.previewSnippet) + QStringLiteral("\u201D");
        if (chip.lineCount > 0) lines = lineLabel(chip.lineCount);
    }
    double detail = 0;
    if (!snippet.isEmpty()) detail += kGap + detailMetrics.horizontalAdvance(snippet);
    if (!lines.isEmpty()) detail += kGap + detailMetrics.horizontalAdvance(lines);
    const double nameRoom = std::max(24.0, kChipMaxWidth - fixed - detail);
    out.name = nameMetrics.elidedText(chip.chipFileName, Qt::ElideMiddle, nameRoom);
    out.snippet = snippet;
    out.lines = lines;
    out.width = std::min(kChipMaxWidth, std::ceil(fixed + nameMetrics.horizontalAdvance(out.name) + detail));
    return out;
}

void paintChip(QPainter& p, const ChipAttachment& chip, const QRectF& box) {
    const ChipLayout layout = layoutChip(chip);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const auto style = kindStyle(chip.sourceType);
    const QColor tint = style ? QColor::fromString(QLatin1String(style->colour)) : QColor(0x33, 0x41, 0x55);
    QColor fill = tint;
    fill.setAlphaF(0.10);
    QColor stroke = tint;
    stroke.setAlphaF(0.28);
    const QRectF pill = box.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(stroke, 1));
    p.setBrush(fill);
    p.drawRoundedRect(pill, 6, 6);

    double x = box.left() + kPadding;
    const QRectF iconRect(x, box.center().y() - kIconSide / 2, kIconSide, kIconSide);
    if (style) {
        drawChipSymbol(p, QString::fromLatin1(style->symbol), iconRect, tint);
    } else {
        QFont emojiFont = widgetFont(10, QFont::Normal);
        p.setFont(emojiFont);
        p.setPen(QColor(0x1E, 0x29, 0x3B));
        p.drawText(iconRect, Qt::AlignCenter, chip.chipEmoji);
    }
    x += kIconSide + kGap;
    const double right = box.right() - kPadding;
    p.setFont(nameFont());
    p.setPen(QColor(0x1E, 0x29, 0x3B));
    const double nameWidth = QFontMetricsF(nameFont()).horizontalAdvance(layout.name);
    p.drawText(QRectF(x, box.top(), std::max(0.0, right - x), box.height()), Qt::AlignLeft | Qt::AlignVCenter,
               layout.name);
    x += nameWidth;
    p.setFont(detailFont());
    const QFontMetricsF detailMetrics(detailFont());
    for (const QString& piece : {layout.snippet, layout.lines}) {
        if (piece.isEmpty()) continue;
        x += kGap;
        if (x >= right) break;
        p.setPen(QColor(0x64, 0x74, 0x8B));
        const QString shown = detailMetrics.elidedText(piece, Qt::ElideRight, right - x);
        p.drawText(QRectF(x, box.top(), right - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += detailMetrics.horizontalAdvance(shown);
    }
    p.restore();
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

QSizeF ChipAttachment::size() const { return {layoutChip(*this).width, kChipHeight}; }

QImage ChipAttachment::image(double devicePixelRatio) const {
    const QSizeF s = size();
    QImage out(QSize(int(std::ceil(s.width() * devicePixelRatio)), int(std::ceil(s.height() * devicePixelRatio))),
               QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paintChip(p, *this, QRectF(QPointF(0, 0), s));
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
    if (const auto chip = chipOf(format)) paintChip(*painter, *chip, rect);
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
