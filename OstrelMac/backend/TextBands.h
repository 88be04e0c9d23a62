#pragma once
// Horizontal bands of a screenshot that can be read apart: runs of rows with something drawn in
// them, split where a row runs across the whole picture without an edge (the space between two
// lines of text). A cut never runs through a glyph, so reading the bands top to bottom gives the
// lines a reading of the whole picture gives, in the same order. A picture with no such row is
// one band.
//
//   for (const TextBands::Band& band : TextBands::find(image))
//       read(TextBands::image(image, band));

#include <QImage>
#include <QList>

#include <optional>
#include <utility>

namespace ostrel::TextBands {

struct Band {
    int top = 0;    // first row of the band in the picture
    int bottom = 0; // one past its last row
    // Blank rows added above and below when the band is read, copies of the blank row just
    // above it (top - 1) and just below it (bottom): the engine reads a line that touches its
    // picture's edge poorly. A band at the picture's edge has none on that side.
    int padTop = 0;
    int padBottom = 0;
    friend bool operator==(const Band&, const Band&) = default;
};

// Blank rows added on each side of a band that has a blank row beside it.
inline constexpr int kMargin = 16;

// The bands of an 8-bit RGB picture (QImage::Format_RGB888), top to bottom. Each band holds
// one run of drawn rows or more, and nothing of the blank rows around it but the copies of its
// padding, so a line reads from the same pixels wherever it stands; a run lower than half the
// typical run (the dots over a line of i, the two bars of "=") is read with its nearer
// neighbour. One band of the whole picture when it has no blank row between two runs; none for
// a picture without rows.
QList<Band> find(const QImage& rgb);

// The band's rows with its padding, as the engine reads them.
QImage image(const QImage& rgb, const Band& band);

// The height of the picture's typical line: the band height (padding left out) that half the
// bands' rows are in bands of at least; 0 for no bands.
int lineHeight(const QList<Band>& bands);

// Whether a band's picture (as image() gives it, 8-bit RGB) may hold Han characters: their many
// strokes cross many of its columns four times or more, where a Latin letter's rarely do (the
// middle of an "@", a "%"). Text of one colour on a plain background, as screens show it.
bool mayHoldHan(const QImage& band);

// Whether columns [left, right) of a band's picture (the columns of a word, say) hold a glyph of
// a Han character's shape: about as wide as it is high, and nearly as high as the line's tallest
// broad glyph. A word of small letters holds none; one with a capital, a digit or a symbol may.
bool holdsSquareGlyph(const QImage& band, int left, int right);

// Columns [left, right) of a band's picture alone, with blank columns of its background on each
// side as many as its text is high (given in `margin`), so an engine reads them as a line of
// their own.
QImage isolated(const QImage& band, int left, int right, int* margin = nullptr);

// The height of a band picture's text: from its first row with ink to its last, rules (a window's
// border, a scroll bar) aside; 0 without ink.
int textHeight(const QImage& band);

// The columns [left, right) of a band picture's text: those with ink, but for rules (a window's
// border, a scroll bar) beside it; none without ink.
std::optional<std::pair<int, int>> textColumns(const QImage& band);

// Where a band's picture may be cut in two between glyphs: the middle of the gap between two
// words, or two characters of a grid, nearest the middle of its text, within its middle third;
// none when there is no such gap there.
std::optional<int> middleCut(const QImage& band);

} // namespace ostrel::TextBands
