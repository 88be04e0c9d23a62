#include "quickanswer/MeaningfulSelectionText.h"

#include "runtime/Text.h"

#include <QList>
#include <QString>

namespace ostrel {

bool isMeaningfulSelectionText(QStringView text) {
    const QString trimmed = trimmedWhitespaceAndNewlines(text.toString());
    if (trimmed.isEmpty()) return false;
    const QList<uint> scalars = trimmed.toUcs4();
    // One user-perceived character: a base and its combining marks.
    qsizetype bases = 0;
    for (uint c : scalars)
        if (!QChar::isMark(c)) ++bases;
    if (bases != 1) return true;
    for (uint c : scalars)
        if (!QChar::isPunct(c) && !QChar::isSymbol(c)) return true;
    return false;
}

} // namespace ostrel
