#pragma once
// Checks of the texts a shot puts on screen, for the gallery's --check-texts: a label or button
// narrower or lower than its text needs, or cut off by a parent that is not a scrolling view, and
// a text that shows a stored hotkey's modifier glyph (⌃ ⌥ ⇧ ⌘) where the keyboard's names belong.

#include "Gallery.h"

#include <QStringList>

namespace ostrel::gallery {

// One line per problem found in the shot's shown windows; empty when every text fits.
QStringList textProblems(const Shot& shot);

} // namespace ostrel::gallery
