#include "backend/TextBands.h"

#include <QColor>
#include <QHash>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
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

// The commonest colour of a band's picture, its background, sampled.
std::array<int, 3> backgroundOf(const QImage& band) {
    QHash<quint32, int> counts;
    quint32 background = 0;
    int most = 0;
    for (int y = 0; y < band.height(); y += 2) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < band.width(); x += 3) {
            const uchar* p = row + 3 * x;
            const quint32 colour = (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
            const int n = ++counts[colour];
            if (n > most) {
                most = n;
                background = colour;
            }
        }
    }
    return {int(background >> 16), int((background >> 8) & 0xff), int(background & 0xff)};
}

// Ink is what differs clearly from the background, so the smoothing around a glyph's strokes does
// not split one stroke in two.
bool isInk(const uchar* p, const std::array<int, 3>& bg) {
    return std::abs(int(p[0]) - bg[0]) + std::abs(int(p[1]) - bg[1]) + std::abs(int(p[2]) - bg[2]) > 3 * 80;
}

bool isBandPicture(const QImage& band) {
    return band.width() >= 1 && band.height() >= 4 && band.format() == QImage::Format_RGB888;
}

// The columns with ink in nine rows of ten or more: a window's border or a scroll bar beside the
// text, which tells nothing of its height.
std::vector<bool> ruleColumns(const QImage& band, const std::array<int, 3>& bg) {
    std::vector<int> inked(std::size_t(band.width()), 0);
    for (int y = 0; y < band.height(); ++y) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < band.width(); ++x) inked[std::size_t(x)] += isInk(row + 3 * x, bg);
    }
    std::vector<bool> rules(std::size_t(band.width()));
    for (int x = 0; x < band.width(); ++x) rules[std::size_t(x)] = inked[std::size_t(x)] * 10 >= band.height() * 9;
    return rules;
}

// The rows [top, bottom] of a band picture's text: with ink but for its rules; none without ink.
std::optional<std::pair<int, int>> textRows(const QImage& band, const std::array<int, 3>& bg) {
    const std::vector<bool> rules = ruleColumns(band, bg);
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < band.height(); ++y) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < band.width(); ++x) {
            if (rules[std::size_t(x)] || !isInk(row + 3 * x, bg)) continue;
            if (top < 0) top = y;
            bottom = y;
            break;
        }
    }
    if (top < 0) return std::nullopt;
    return std::pair(top, bottom);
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
    if (!isBandPicture(band)) return false;
    const int w = band.width();
    const int h = band.height();
    const std::array<int, 3> bg = backgroundOf(band);
    std::vector<int> runs(std::size_t(w), 0);
    std::vector<bool> inside(std::size_t(w), false);
    for (int y = 0; y < h; ++y) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool ink = isInk(row + 3 * x, bg);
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

bool holdsSquareGlyph(const QImage& band, int left, int right) {
    if (!isBandPicture(band)) return false;
    left = std::clamp(left, 0, band.width());
    right = std::clamp(right, left, band.width());
    const std::array<int, 3> bg = backgroundOf(band);
    const std::vector<bool> rules = ruleColumns(band, bg);
    // Each column's inked rows.
    const int width = band.width();
    std::vector<int> tops(std::size_t(width), -1);
    std::vector<int> bottoms(std::size_t(width), -1);
    for (int y = 0; y < band.height(); ++y) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (rules[std::size_t(x)] || !isInk(row + 3 * x, bg)) continue;
            if (tops[std::size_t(x)] < 0) tops[std::size_t(x)] = y;
            bottoms[std::size_t(x)] = y;
        }
    }
    // The runs of inked columns: glyphs, or the parts of one side by side.
    struct Glyph {
        int left, right, top, bottom; // right and bottom inclusive
        int width() const { return right - left + 1; }
        int height() const { return bottom - top + 1; }
    };
    std::vector<Glyph> runs;
    for (int x = 0; x < width;) {
        while (x < width && tops[std::size_t(x)] < 0) ++x;
        if (x >= width) break;
        Glyph run{x, x, tops[std::size_t(x)], bottoms[std::size_t(x)]};
        for (; x < width && tops[std::size_t(x)] >= 0; ++x) {
            run.right = x;
            run.top = std::min(run.top, tops[std::size_t(x)]);
            run.bottom = std::max(run.bottom, bottoms[std::size_t(x)]);
        }
        runs.push_back(run);
    }
    // The line's height: its tallest broad glyph's. A bracket or a bar reaches further.
    int lineHeight = 0;
    for (const Glyph& run : runs)
        if (run.width() * 10 >= run.height() * 4) lineHeight = std::max(lineHeight, run.height());
    if (lineHeight == 0) return false;
    const auto isSquareAndHigh = [&](const Glyph& g) {
        return g.height() * 100 >= lineHeight * 72 && g.width() * 10 >= g.height() * 8 &&
               g.width() * 10 <= g.height() * 14;
    };
    // A Han character's parts side by side (the two of "明") stand closer than its neighbours:
    // runs a hair apart join while they stay about square.
    const int joinGap = std::max(1, lineHeight / 8);
    std::optional<Glyph> glyph;
    for (const Glyph& run : runs) {
        if (run.left < left || run.right >= right) continue;
        if (glyph) {
            const Glyph joined{glyph->left, run.right, std::min(glyph->top, run.top),
                               std::max(glyph->bottom, run.bottom)};
            if (run.left - glyph->right - 1 <= joinGap && joined.width() * 100 <= joined.height() * 115) {
                glyph = joined;
                continue;
            }
            if (isSquareAndHigh(*glyph)) return true;
        }
        glyph = run;
    }
    return glyph && isSquareAndHigh(*glyph);
}

int textHeight(const QImage& band) {
    if (!isBandPicture(band)) return 0;
    const std::optional<std::pair<int, int>> rows = textRows(band, backgroundOf(band));
    return rows ? rows->second - rows->first + 1 : 0;
}

std::optional<std::pair<int, int>> textColumns(const QImage& band) {
    if (!isBandPicture(band)) return std::nullopt;
    const std::array<int, 3> bg = backgroundOf(band);
    const std::vector<bool> rules = ruleColumns(band, bg);
    int left = -1;
    int right = -1;
    for (int y = 0; y < band.height(); ++y) {
        const uchar* row = band.constScanLine(y);
        for (int x = 0; x < band.width(); ++x) {
            if (rules[std::size_t(x)] || !isInk(row + 3 * x, bg)) continue;
            if (left < 0 || x < left) left = x;
            right = std::max(right, x + 1);
        }
    }
    if (left < 0) return std::nullopt;
    return std::pair(left, right);
}

std::optional<int> middleCut(const QImage& band) {
    const std::optional<std::pair<int, int>> text = textColumns(band);
    if (!text) return std::nullopt;
    const std::array<int, 3> bg = backgroundOf(band);
    std::vector<bool> inked(std::size_t(band.width()), false);
    for (int y = 0; y < band.height(); ++y) {
        const uchar* row = band.constScanLine(y);
        for (int x = text->first; x < text->second; ++x)
            if (!inked[std::size_t(x)] && isInk(row + 3 * x, bg)) inked[std::size_t(x)] = true;
    }
    // The gaps between glyphs, [left, right).
    std::vector<std::pair<int, int>> gaps;
    for (int x = text->first; x < text->second;) {
        while (x < text->second && inked[std::size_t(x)]) ++x;
        const int start = x;
        while (x < text->second && !inked[std::size_t(x)]) ++x;
        if (x > start && x < text->second) gaps.emplace_back(start, x);
    }
    if (gaps.empty()) return std::nullopt;
    // Gaps between words, or between the characters of a grid, are as wide as the typical gap and
    // a quarter of the text's height at least; those between the letters of a word narrower. The
    // widest ones follow Han punctuation, which the engine reads poorly at a line's end.
    std::vector<int> widths;
    for (const auto& [from, to] : gaps) widths.push_back(to - from);
    std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(widths.size() / 2), widths.end());
    const int wide = std::max({2, textHeight(band) / 4, widths[widths.size() / 2]});
    const int middle = (text->first + text->second) / 2;
    const int reach = (text->second - text->first) / 6;
    std::optional<int> best;
    for (const auto& [from, to] : gaps) {
        const int at = (from + to) / 2;
        if (to - from < wide || std::abs(at - middle) > reach) continue;
        if (!best || std::abs(at - middle) < std::abs(*best - middle)) best = at;
    }
    return best;
}

QImage isolated(const QImage& band, int left, int right, int* margin) {
    if (!isBandPicture(band)) return {};
    left = std::clamp(left, 0, band.width());
    right = std::clamp(right, left, band.width());
    const std::array<int, 3> bg = backgroundOf(band);
    const int side = std::max(1, textHeight(band));
    if (margin) *margin = side;
    QImage out(right - left + 2 * side, band.height(), QImage::Format_RGB888);
    if (out.isNull()) return {};
    out.fill(QColor(bg[0], bg[1], bg[2]));
    for (int y = 0; y < band.height(); ++y)
        std::memcpy(out.scanLine(y) + 3 * side, band.constScanLine(y) + 3 * left, std::size_t(3 * (right - left)));
    return out;
}

} // namespace ostrel::TextBands
