#pragma once
// The name of the item selected in a sidebar, outline, table or list of a process, read from
// its focused element through the accessibility interface. Synchronous, without state.

#include "platform/Accessibility.h"

#include <QString>
#include <optional>

namespace ostrel {

// The first non-empty of the element's title, value and description.
std::optional<QString> accessibilityLabel(const AXElement& element);
// A row's own label, else the most telling label of its children and grandchildren.
std::optional<QString> rowLabel(const AXElement& row);
// The label of the first selected row (or selected child) of a list-like element.
std::optional<QString> selectedRowLabel(const AXElement& element);
// None for a focused text element (a text field is not a sidebar).
std::optional<QString> sidebarSelectionName(qint32 pid);

} // namespace ostrel
