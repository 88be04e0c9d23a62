#include "backend/TextBands.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace ostrel::TextBands {

namespace {

// A step between two neighbouring pixels of a row larger than this, in any channel, is an edge:
// the side of a glyph. A compressed screenshot's noise in a blank row stays well below it.
constexpr int kEdge = 40;

bool edgeAt(const uchar* row, int x) {
    const uchar* a = row + 3 * x;
    const uchar* b = a + 3;
    return std::abs(int(a[0]) - int(b[0])) > kEdge || std::abs(int(a[1]) - int(b[1])) > kEdge ||
           std::abs(int(a[2]) - int(b[2])) > kEdge;
}

struct Run {
    int top = 0;
    int bottom = 0;
    int height() const { return bottom - top; }
};

// Rows without an edge, but for the columns that have one in almost every row: a window's
// border, a scroll bar or a pane's divider runs down the whole picture and divides no line.
std::vector<bool> blankRows(const QImage& rgb) {
    const int w = rgb.width();
    const int h = rgb.height();
    std::vector<int> columnEdges(std::size_t(w - 1), 0);
    std::vector<int> rowEdges(std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const uchar* row = rgb.constScanLine(y);
        int edges = 0;
        for (int x = 0; x + 1 < w; ++x) {
            if (!edgeAt(row, x)) continue;
            ++columnEdges[std::size_t(x)];
            ++edges;
        }
        rowEdges[std::size_t(y)] = edges;
    }
    std::vector<bool> rule(std::size_t(w - 1), false);
    int rules = 0;
    if (h >= 8) {
        for (int x = 0; x + 1 < w; ++x) {
            rule[std::size_t(x)] = columnEdges[std::size_t(x)] * 10 >= h * 9;
            rules += rule[std::size_t(x)];
        }
    }
    std::vector<bool> blank(std::size_t(h), false);
    for (int y = 0; y < h; ++y) {
        const int edges = rowEdges[std::size_t(y)];
        if (edges == 0) {
            blank[std::size_t(y)] = true;
        } else if (edges <= rules) {
            const uchar* row = rgb.constScanLine(y);
            bool onlyRules = true;
            for (int x = 0; x + 1 < w && onlyRules; ++x) onlyRules = rule[std::size_t(x)] || !edgeAt(row, x);
            blank[std::size_t(y)] = onlyRules;
        }
    }
    return blank;
}

// The height that half the rows are in runs of at least. Counted by rows, the many small pieces
// of a line (dots, bars) do not make it small.
int typicalOf(std::vector<int> heights) {
    if (heights.empty()) return 0;
    qsizetype rows = 0;
    for (const int height : heights) rows += height;
    std::sort(heights.begin(), heights.end(), std::greater<>());
    qsizetype counted = 0;
    for (const int height : heights) {
        counted += height;
        if (counted * 2 >= rows) return height;
    }
    return heights.back();
}

// The height of a typical line.
int typicalHeight(const QList<Run>& runs) {
    std::vector<int> heights;
    heights.reserve(std::size_t(runs.size()));
    for (const Run& run : runs) heights.push_back(run.height());
    return typicalOf(std::move(heights));
}

// A run lower than half the typical one is a piece of a line (dots, accents, one bar of "=")
// or a line of them alone: it joins the neighbour across the smaller gap, the one below on a
// tie (dots and accents sit above their letters).
void mergeThinRuns(QList<Run>& runs) {
    while (runs.size() > 1) {
        const int median = typicalHeight(runs);
        qsizetype thinnest = -1;
        for (qsizetype i = 0; i < runs.size(); ++i)
            if (runs[i].height() * 2 < median && (thinnest < 0 || runs[i].height() < runs[thinnest].height()))
                thinnest = i;
        if (thinnest < 0) return;
        const qsizetype i = thinnest;
        const int above = i > 0 ? runs[i].top - runs[i - 1].bottom : -1;
        const int below = i + 1 < runs.size() ? runs[i + 1].top - runs[i].bottom : -1;
        const qsizetype other = below < 0 || (above >= 0 && above < below) ? i - 1 : i + 1;
        const qsizetype first = std::min(i, other);
        runs[first] = Run{runs[first].top, runs[first + 1].bottom};
        runs.removeAt(first + 1);
    }
}

} // namespace

QList<Band> find(const QImage& rgb) {
    const int w = rgb.width();
    const int h = rgb.height();
    if (w < 1 || h < 1) return {};
    const Band whole{0, h, 0, 0};
    if (w < 2 || rgb.format() != QImage::Format_RGB888) return {whole};

    const std::vector<bool> blank = blankRows(rgb);
    QList<Run> runs;
    for (int y = 0; y < h;) {
        while (y < h && blank[std::size_t(y)]) ++y;
        if (y >= h) break;
        const int top = y;
        while (y < h && !blank[std::size_t(y)]) ++y;
        runs.append(Run{top, y});
    }
    mergeThinRuns(runs);
    // Nothing to cut between (or text too faint to find its edges): the engine reads the whole.
    if (runs.size() <= 1) return {whole};

    QList<Band> bands;
    bands.reserve(runs.size());
    for (const Run& run : runs)
        bands.append(Band{run.top, run.bottom, run.top > 0 ? kMargin : 0, run.bottom < h ? kMargin : 0});
    return bands;
}

QImage image(const QImage& rgb, const Band& band) {
    const int rows = band.bottom - band.top;
    if (rows <= 0 || rgb.isNull()) return {};
    if (band.top == 0 && band.bottom == rgb.height() && band.padTop == 0 && band.padBottom == 0) return rgb;
    QImage out(rgb.width(), band.padTop + rows + band.padBottom, rgb.format());
    if (out.isNull()) return {};
    const qsizetype bytes = std::min(out.bytesPerLine(), rgb.bytesPerLine());
    for (int y = 0; y < out.height(); ++y) {
        // The padding copies the blank rows beside the band.
        const int from = y < band.padTop           ? band.top - 1
                         : y >= band.padTop + rows ? band.bottom
                                                   : band.top + y - band.padTop;
        std::memcpy(out.scanLine(y), rgb.constScanLine(std::clamp(from, 0, rgb.height() - 1)), std::size_t(bytes));
    }
    return out;
}

int lineHeight(const QList<Band>& bands) {
    std::vector<int> heights;
    heights.reserve(std::size_t(bands.size()));
    for (const Band& band : bands) heights.push_back(band.bottom - band.top);
    return typicalOf(std::move(heights));
}

bool mayHoldHan(const QImage& band) {
    const int w = band.width();
    const int h = band.height();
    if (w < 1 || h < 4 || band.format() != QImage::Format_RGB888) return false;
    // The background is the commonest colour; ink is what differs from it clearly, so the
    // smoothing around a glyph's strokes does not split one stroke in two.
    QHash<quint32, int> counts;
    quint32 background = 0;
    int most = 0;
    for (int y = 0; y < h; y += 2) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < w; x += 3) {
            const uchar* p = row + 3 * x;
            const quint32 colour = (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
            const int n = ++counts[colour];
            if (n > most) {
                most = n;
                background = colour;
            }
        }
    }
    const int bg[3] = {int(background >> 16), int((background >> 8) & 0xff), int(background & 0xff)};
    std::vector<int> runs(std::size_t(w), 0);
    std::vector<bool> inside(std::size_t(w), false);
    for (int y = 0; y < h; ++y) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar* p = row + 3 * x;
            const bool ink =
                std::abs(int(p[0]) - bg[0]) + std::abs(int(p[1]) - bg[1]) + std::abs(int(p[2]) - bg[2]) > 3 * 80;
            if (ink && !inside[std::size_t(x)]) ++runs[std::size_t(x)];
            inside[std::size_t(x)] = ink;
        }
    }
    // A line of Han text crosses many such columns, and one in twenty of its inked ones or more;
    // the "@"s of a Latin line do not.
    int inked = 0;
    int crossed = 0;
    for (const int r : runs) {
        inked += r > 0;
        crossed += r >= 4;
    }
    return crossed >= 8 && crossed * 20 >= inked;
}

} // namespace ostrel::TextBands
