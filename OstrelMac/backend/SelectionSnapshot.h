#pragma once
// A captured selection and how it was obtained.

#include "runtime/json/EnumText.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <memory>
#include <optional>

namespace ostrel {

enum class SelectionSource {
    ax,
    browserJS,
    appScript,
    clipboard,
    clipboardCopy,
    clipboardImage,
    clipboardURL,
    clipboardFile,
    airDropText,
    polling,
};

// Stable texts used in logs, stored metadata and on the wire ("clipboard_copy").
constexpr auto enumText(SelectionSource) {
    using enum SelectionSource;
    return std::to_array<EnumCase<SelectionSource>>({
        {ax, "ax"},
        {browserJS, "browser_js"},
        {appScript, "app_script"},
        {clipboard, "clipboard"},
        {clipboardCopy, "clipboard_copy"},
        {clipboardImage, "clipboard_image"},
        {clipboardURL, "clipboard_url"},
        {clipboardFile, "clipboard_file"},
        {airDropText, "airdrop_text"},
        {polling, "polling"},
    });
}

// The identity of one selection gesture: every selection reported while the user drags or
// adjusts the same selection carries the same token.
struct SelectionGestureToken {
    QUuid rawValue;

    static SelectionGestureToken make() { return {QUuid::createUuid()}; }
    friend bool operator==(const SelectionGestureToken&, const SelectionGestureToken&) = default;
};

inline size_t qHash(const SelectionGestureToken& token, size_t seed = 0) { return qHash(token.rawValue, seed); }

// What kind of user action announced a selection.
enum class SelectionIntentSource {
    mouseDrag,
    doubleClick,
    tripleClick,
    keyboardSelection,
    explicitCopy,
    menuSelection
};

// Where on screen a selection lies. The concrete placement belongs to the layer that resolves
// it; this layer only keeps it and compares two of them.
class SelectionGeometry {
public:
    virtual ~SelectionGeometry() = default;
    // The same placement, whatever identity token each one carries.
    virtual bool samePlacement(const SelectionGeometry& other) const = 0;
};

// Both missing, or both present and the same placement.
bool sameSelectionGeometry(const std::shared_ptr<const SelectionGeometry>& a,
                           const std::shared_ptr<const SelectionGeometry>& b);

struct SelectionSnapshot {
    QString text{};
    qint64 pid = 0;
    std::optional<QString> bundleID{};
    QString windowKey{};
    QDateTime timestamp{};
    SelectionSource source = SelectionSource::ax;
    std::optional<SelectionGestureToken> selectionGestureToken{};
    std::shared_ptr<const SelectionGeometry> geometry{};
};

// A window key (or source label) reduced to the app name and its "#<number>" suffix, so that a
// title change does not split one window's state; a key without the suffix comes back trimmed,
// an empty one as nullopt.
std::optional<QString> normalizeSelectionText(const std::optional<QString>& key);

} // namespace ostrel
