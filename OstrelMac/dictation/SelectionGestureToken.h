#pragma once
// The identity of one selection gesture: every selection reported while the user drags or
// adjusts the same selection carries the same token.

#include <QHashFunctions>
#include <QUuid>

namespace ostrel {

struct SelectionGestureToken {
    QUuid rawValue;

    friend bool operator==(const SelectionGestureToken&, const SelectionGestureToken&) = default;
};

inline size_t qHash(const SelectionGestureToken& token, size_t seed = 0) { return qHash(token.rawValue, seed); }

} // namespace ostrel
