#include "foundation/ErrorHintText.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"

#include <QStringList>

namespace ostrel {

ErrorHintText ErrorHintText::make(const ErrorPresentation& presentation, const Loc& loc) {
    const MappedUserFacingError& mapped = presentation.mappedError;
    ErrorHintText hint;
    hint.title = loc.t(mapped.error.titleKey());

    QStringList lines;
    for (const auto& part : {mapped.error.messageText(mapped.supportID, loc), presentation.additionalMessage}) {
        if (!part) continue;
        QString trimmed = trimmedWhitespaceAndNewlines(*part);
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    hint.body = lines.join(QLatin1Char('\n'));

    for (const auto& action : {presentation.primaryAction, presentation.secondaryAction})
        if (action) hint.buttons.append(Button{action->kind, loc.t(action->kind.labelKey())});
    return hint;
}

} // namespace ostrel
