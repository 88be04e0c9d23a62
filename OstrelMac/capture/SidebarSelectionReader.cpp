#include "capture/SidebarSelectionReader.h"

#include "capture/SelectionStrategy.h"
#include "platform/Platform.h"
#include "runtime/Text.h"

#include <QStringList>

namespace ostrel {

namespace {

Accessibility& ax() { return Platform::shared().accessibility(); }

std::optional<QString> stringAttribute(const AXElement& element, const QString& attribute) {
    const auto read = ax().copyAttributeValue(element, attribute);
    if (!read.ok()) return std::nullopt;
    auto s = read.value.string();
    if (!s || s->isEmpty()) return std::nullopt;
    return s;
}

QList<AXElement> elements(const AXElement& element, const QString& attribute) {
    QList<AXElement> out;
    const auto read = ax().copyAttributeValue(element, attribute);
    if (!read.ok()) return out;
    if (const auto* array = read.value.array())
        for (const AXValue& v : *array)
            if (const auto e = v.element()) out.append(*e);
    return out;
}

} // namespace

std::optional<QString> accessibilityLabel(const AXElement& element) {
    for (const QString& attribute : {AXNames::title, AXNames::value, AXNames::description})
        if (auto label = stringAttribute(element, attribute)) return label;
    return std::nullopt;
}

std::optional<QString> rowLabel(const AXElement& row) {
    if (auto own = accessibilityLabel(row)) return own;
    const auto read = ax().copyAttributeValue(row, AXNames::children);
    if (!read.ok() || !read.value.array()) return std::nullopt;
    QStringList candidates;
    for (const AXValue& v : *read.value.array()) {
        const auto child = v.element();
        if (!child) continue;
        if (auto label = accessibilityLabel(*child)) candidates << *label;
        for (const AXElement& grandchild : elements(*child, AXNames::children))
            if (auto label = accessibilityLabel(grandchild)) candidates << *label;
    }
    if (candidates.isEmpty()) return std::nullopt;
    static const QStringList generic = {QStringLiteral("Group"), QStringLiteral("Item"), QStringLiteral("Row"),
                                        QStringLiteral("Cell")};
    std::optional<QString> best;
    qsizetype bestLength = -1;
    for (const QString& candidate : candidates) {
        if (generic.contains(candidate)) continue;
        const qsizetype length = graphemeCount(candidate);
        if (length > bestLength) {
            best = candidate;
            bestLength = length;
        }
    }
    return best ? best : std::optional(candidates.first());
}

std::optional<QString> selectedRowLabel(const AXElement& element) {
    for (const QString& attribute : {QStringLiteral("AXSelectedRows"), QStringLiteral("AXSelectedChildren")}) {
        const QList<AXElement> selected = elements(element, attribute);
        if (!selected.isEmpty()) return rowLabel(selected.first());
    }
    return std::nullopt;
}

std::optional<QString> sidebarSelectionName(qint32 pid) {
    const AXElement app = ax().applicationElement(pid);
    if (app.isNull()) return std::nullopt;
    // Bounded like every other read of another application from the GUI thread.
    ax().setMessagingTimeout(app, kSelectionMessagingTimeout);
    const auto focused = ax().copyAttributeValue(app, AXNames::focusedUIElement);
    const auto element = focused.ok() ? focused.value.element() : std::nullopt;
    if (!element || element->isNull()) return std::nullopt;
    const auto role = ax().copyAttributeValue(*element, AXNames::role);
    const auto roleText = role.ok() ? role.value.string() : std::nullopt;
    if (!roleText) return std::nullopt;
    static const QStringList textRoles = {QStringLiteral("AXTextArea"), QStringLiteral("AXTextField"),
                                          QStringLiteral("AXWebArea")};
    static const QStringList listRoles = {QStringLiteral("AXOutline"), QStringLiteral("AXTable"),
                                          QStringLiteral("AXList")};
    if (textRoles.contains(*roleText)) return std::nullopt;
    if (listRoles.contains(*roleText)) return selectedRowLabel(*element);
    return accessibilityLabel(*element);
}

} // namespace ostrel
