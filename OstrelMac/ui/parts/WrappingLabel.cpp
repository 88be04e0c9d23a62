#include "ui/parts/WrappingLabel.h"

#include <QFontMetrics>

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

QSize WrappingLabel::minimumSizeHint() const { return {0, heightForWidth(maximumWidth())}; }

} // namespace ostrel
