#pragma once
// Decides whether a modifier key was pressed and released on its own, so that a key that is
// part of many shortcuts (left control, say) can still serve as a hotkey. It arms on a lone
// press and fires on the release of that press when nothing else happened in between. Keys of
// the push-to-talk hotkey being held do not count as other keys, so the modifier can be tapped
// while speaking. The owner disarms it from outside when anything else breaks the press.

#include <QSet>
#include <QtGlobal>

#include <optional>

namespace ostrel {

struct StandaloneModifierGate {
    struct KeyContext {
        QSet<quint16> heldModifierKeyCodes;
        QSet<quint16> heldKeyCodes;
        QSet<quint16> pushToTalkKeyCodes;

        // Held keys other than the push-to-talk ones and `keyCode`.
        QSet<quint16> otherKeys(quint16 excluding) const;
        bool operator==(const KeyContext&) const = default;
    };

    struct DownInput {
        quint16 keyCode = 0;
        bool isRepeat = false;
        KeyContext keys;
        bool pointerButtonDown = false;
        bool isEligible = false;
        quint64 generation = 0;
        bool operator==(const DownInput&) const = default;
    };

    bool isArmed = false;
    std::optional<quint64> armedGeneration;

    // True when this press of `destinationKeyCode` armed the gate.
    bool handleDown(const DownInput& input, quint16 destinationKeyCode);
    // True when this release completes a lone press (the caller then acts).
    bool handleUp(quint16 keyCode, const KeyContext& keys, bool isEligible, quint64 generation,
                  quint16 destinationKeyCode);
    void disarm() { *this = StandaloneModifierGate(); }

    bool operator==(const StandaloneModifierGate&) const = default;
};

} // namespace ostrel
