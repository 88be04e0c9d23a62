#pragma once
// Character classes with Swift's CharacterSet meanings, for code that walks a text by scalar.

#include <QChar>

namespace ostrel {

// Swift's alphanumerics: letters, marks and numbers of every script.
inline bool isAlphanumeric(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace ostrel
