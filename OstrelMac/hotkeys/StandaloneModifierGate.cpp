#include "hotkeys/StandaloneModifierGate.h"

namespace ostrel {

QSet<quint16> StandaloneModifierGate::KeyContext::otherKeys(quint16 excluding) const {
    QSet<quint16> keys = heldModifierKeyCodes;
    keys.unite(heldKeyCodes);
    keys.subtract(pushToTalkKeyCodes);
    keys.remove(excluding);
    return keys;
}

bool StandaloneModifierGate::handleDown(const DownInput& input, quint16 destinationKeyCode) {
    const bool lonePress = input.keyCode == destinationKeyCode &&
                           !input.keys.pushToTalkKeyCodes.contains(destinationKeyCode) && !input.isRepeat &&
                           input.keys.otherKeys(destinationKeyCode).isEmpty() && !input.pointerButtonDown &&
                           input.isEligible && !isArmed;
    if (!lonePress) {
        disarm();
        return false;
    }
    isArmed = true;
    armedGeneration = input.generation;
    return true;
}

bool StandaloneModifierGate::handleUp(quint16 keyCode, const KeyContext& keys, bool isEligible, quint64 generation,
                                      quint16 destinationKeyCode) {
    if (keyCode != destinationKeyCode) return false;
    const bool wasArmed = isArmed;
    const auto armedWith = armedGeneration;
    disarm();
    if (!wasArmed || !armedWith || *armedWith != generation) return false;
    if (!keys.otherKeys(destinationKeyCode).isEmpty()) return false;
    return isEligible;
}

} // namespace ostrel
