#pragma once
// A material shown inline in the prompt editor: one object character (U+FFFC) whose format
// carries the chip's values, drawn by the chip handler the editor registers on its document.
// Also the token form of prompt text and the conversions between it and the editor's document:
// a token is "[" + name + "]", or "[" + name + ": \"" + excerpt + "\"]" for a chip with an
// excerpt; names and excerpts are written verbatim.

#include "history/PromptMaterial.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QTextCharFormat>
#include <QTextObjectInterface>
#include <QUrl>
#include <optional>

class QPainter;
class QTextDocument;
class QTextCursor;

namespace ostrel {

struct ChipAttachment {
    QString chipEmoji;
    QString chipFileName; // the material's name, the name written in the token
    std::optional<QUrl> fileURL;
    QString sourceType;
    QString previewSnippet; // the token's excerpt; empty for a chip without one
    int lineCount = 0;      // lines of the selected text the excerpt was found in; 0 when none

    // The token this chip is written as.
    QString token() const;

    // The picture: a small white card with the material's icon, its name and, for a quoted
    // selection, a short excerpt with its line count; at most 320 points wide.
    // The name as shown (cleaned and shortened) and the excerpt suffix (empty for a plain
    // reference).
    QString shownName() const;
    QString suffix() const;
    QSizeF size() const;
    // x 0, y -3 (the chip sits 3 points below the baseline), the chip's width and height.
    QRectF bounds() const { return QRectF(QPointF(0, -3), size()); }
    // Draws the chip into `bounds` (top-left origin); always true.
    bool drawChip(QPainter& painter, const QRectF& bounds) const;
    // The chip at `devicePixelRatio` device pixels per point.
    QImage image(double devicePixelRatio = 1) const;

    // The text itself when `width` fits in `maxWidth`, else its longest prefix with "…" that
    // fits, else its first 8 characters with "…".
    static QString fitText(const QString& text, double width, double maxWidth, const QFont& font);
    static const QFont& chipNameFont();
    static const QFont& chipSnippetFont();
    // The width of `text` in `font`, in points.
    static double textWidth(const QString& text, const QFont& font);

    friend bool operator==(const ChipAttachment&, const ChipAttachment&) = default;
};

// The object type of chip characters in the editor's document.
inline constexpr int chipObjectType = QTextFormat::UserObject + 27;
inline constexpr int chipAttachmentProperty = QTextFormat::UserProperty + 27;

// Draws chips in a document's layout; registerOn() installs it (once per document).
class ChipTextObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    static void registerOn(QTextDocument& document);

    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;
};

// The format of plain prompt text: system font of 15 points, #1E293B.
const QTextCharFormat& promptTypingFormat();
// The format of a chip character: only the chip.
QTextCharFormat chipFormat(const ChipAttachment& chip);
// The chip a character format carries, when it is a chip's.
std::optional<ChipAttachment> chipOf(const QTextFormat& format);

// The document's text with block breaks as line feeds and a U+FFFC for each object, so that
// indices equal document positions.
QString editorString(const QTextDocument& document);

// Writing: the document back to the plain prompt string (chips become their tokens, any other
// object stays its U+FFFC).
QString plainPromptText(const QTextDocument& document);
// Reading: replaces the document's content with `text`, each token that names a material
// becoming a chip; other text (and tokens naming nothing) keeps the plain format.
void makePromptAttributedString(QTextDocument& document, const QString& text, const QList<PromptMaterial>& materials);

// The inner text of a token split into name and excerpt: the name ends at the first ": \"";
// the excerpt ends at the last "\"" after it (none: no excerpt).
struct PromptTokenParts {
    QString name;
    QString excerpt;
};
PromptTokenParts splitPromptToken(const QString& inner);
// The token expression: "[", one or more characters other than "]", "]".
const QRegularExpression& promptTokenExpression();
// The first material with exactly this name.
const PromptMaterial* materialNamed(const QList<PromptMaterial>& materials, const QString& name);
// The chip of a material with the given excerpt and line count.
ChipAttachment chipFor(const PromptMaterial& material, const QString& excerpt, int lineCount);

// Line counts of an excerpt in a material's selected texts: when reading a stored prompt (a
// 30-character window, at least 4, and a single-entry fallback) and when typing (a 20-character
// head that the excerpt starts with).
int readingLineCount(const QString& excerpt, const PromptMaterial& material);
int typingLineCount(const QString& excerpt, const PromptMaterial& material);

// Typing: turns each token in the document that names a material (and encloses no chip yet)
// into a chip, last to first, and returns the new caret position for `caret`.
int convertTypedTokens(QTextDocument& document, const QList<PromptMaterial>& materials, int caret);

// Draws a symbol tinted `color` in `rect` at 0.75 of its height; a name the symbol table lacks
// draws a filled circle 2 points inside the rectangle.
void drawChipSymbol(QPainter& painter, const QString& symbolName, const QRectF& rect, const QColor& color);

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::ChipAttachment)
