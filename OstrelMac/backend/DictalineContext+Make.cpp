#include "backend/DictalineContext.h"

#include "runtime/Text.h"

namespace ostrel {

namespace {
bool hasText(const std::optional<QString>& text) { return text && !trimmedWhitespaceAndNewlines(*text).isEmpty(); }
} // namespace

std::optional<DictalineContext> DictalineContext::make(const std::optional<DictalineContext>& base,
                                                       const std::optional<QString>& screenOcrText,
                                                       const std::optional<QString>& selectedText,
                                                       const std::optional<QList<QString>>& dictionaryTerms) {
    const QList<QString> terms = dictionaryTerms.value_or(QList<QString>());
    if (!hasText(screenOcrText) && !hasText(selectedText) && terms.isEmpty()) return base;
    return base.value_or(DictalineContext()).withSceneInputs(screenOcrText, selectedText, terms);
}

} // namespace ostrel
