#include "ui/parts/WrappingLabel.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace ostrel {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, maximumWidth())); }

QSize WrappingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    int natural = 0;
    for (const QString& line : text().split(u'\n')) natural = std::max(natural, fontMetrics().horizontalAdvance(line));
    const int width = std::min(natural + extra + 1, maximumWidth());
    return {width, heightForWidth(width)};
}

// Never narrower than its widest unbreakable run (a word; a single character of Chinese), so
// no word is cut at the side.
QSize WrappingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    const QString shown = text();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
    int widest = 0;
    qsizetype from = 0;
    for (qsizetype at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary()) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(shown.mid(from, at - from).trimmed()));
        from = at;
    }
    const int width = std::min(widest + extra + 1, maximumWidth());
    return {width, heightForWidth(width)};
}

} // namespace ostrel
