#pragma once
// Whether a new selection replaces the previous selected-text material: adjusting a selection
// (extending, trimming, reselecting the same paragraph) within a few seconds revises it rather
// than adding another one.

#include "dictation/SelectionGestureToken.h"

#include <QString>
#include <optional>

namespace ostrel {

enum class SelectionGestureRelation { none, sameGesture, differentGesture };

SelectionGestureRelation selectionGestureRelation(bool isEnabled, const std::optional<SelectionGestureToken>& previous,
                                                  const std::optional<SelectionGestureToken>& current);

// Times in seconds; the recording manager passes a window of 3 s. An identical text is not a
// revision, nor is anything shorter than 4 characters.
bool isSelectionRevision(const QString& previous, const QString& current, double previousAt, double currentAt,
                         double window);

} // namespace ostrel
