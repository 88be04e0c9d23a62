#pragma once
// The pointer shapes the widgets show (a hand over buttons, a text cursor over fields), loaded
// from the desktop's cursor theme when the program starts. The X11 platform reads a shape's
// files the first time a window shows it, and a turn's windows would otherwise be the first:
// their GUI thread reading the theme under the pointer. Once loaded, a shape is kept per screen.

namespace ostrel {

void loadCursorShapes();

} // namespace ostrel
