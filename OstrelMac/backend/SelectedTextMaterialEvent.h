#pragma once
// The material event of a selected or copied text, as the recording session hands it to the
// material event queue.

#include "backend/DLMaterial.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineMaterialEvent.h"
#include "backend/SelectionSnapshot.h"

#include <QString>
#include <optional>
#include <utility>

namespace ostrel {

// Selected text is cut to this many user-perceived characters before it is sent.
inline constexpr qsizetype kSelectedTextEventCharacterLimit = 12000;

// Splits a window key "App — Title — More #2" into ("App", "Title — More"): the first piece
// before " — " (em dash) and the rest, without a trailing " #<digits>" window counter. Each part
// trimmed, absent when empty; both absent for an absent or blank key.
std::pair<std::optional<QString>, std::optional<QString>>
normalizedWindowTitle(const std::optional<QString>& windowKey);

// The event of a selected-text material taken from `snapshot`; nullopt for any other kind of
// material. A copy through the clipboard travels as clipboard text. A snapshot without a valid
// timestamp throws EncodingError at "captured_at".
std::optional<DictalineMaterialEventRequest>
makeSelectedTextMaterialEvent(const QString& sessionID, const DLMaterial& material, const SelectionSnapshot& snapshot,
                              const std::optional<DictalineContext>& context);

} // namespace ostrel
