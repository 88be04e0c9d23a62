#pragma once
// Whether a selected text is worth using as a selection: not blank, and not one lone punctuation
// mark or symbol left by a stray click.

#include <QStringView>

namespace ostrel {

bool isMeaningfulSelectionText(QStringView text);

} // namespace ostrel
