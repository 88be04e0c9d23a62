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

namespace ostrel::TextBands {

struct Band {
    int top = 0;    // first row of the band in the picture
    int bottom = 0; // one past its last row
    // Blank rows added above and below when the band is read (a copy of its first or last
    // row, which is blank): the engine reads a line that touches its picture's edge poorly.
    int padTop = 0;
    int padBottom = 0;
    friend bool operator==(const Band&, const Band&) = default;
};

// Blank rows taken from the picture, or added, on each side of a band that has a neighbour.
inline constexpr int kMargin = 16;

// The bands of an 8-bit RGB picture (QImage::Format_RGB888), top to bottom. Each band holds
// one run of drawn rows or more, with up to kMargin of the blank rows beside it; a run lower
// than half the typical run (the dots over a line of i, the two bars of "=") is read with its
// nearer neighbour. Empty for a picture without rows or with nothing drawn.
QList<Band> find(const QImage& rgb);

// The band's rows with its padding, as the engine reads them.
QImage image(const QImage& rgb, const Band& band);

} // namespace ostrel::TextBands
