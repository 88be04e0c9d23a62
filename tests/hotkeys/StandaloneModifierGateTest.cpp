#include "hotkeys/StandaloneModifierGate.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

constexpr quint16 D = 59; // left control

StandaloneModifierGate::DownInput lonePress(quint64 generation = 7) {
    StandaloneModifierGate::DownInput input;
    input.keyCode = D;
    input.keys.heldModifierKeyCodes = {D};
    input.isEligible = true;
    input.generation = generation;
    return input;
}

TEST(StandaloneModifierGate, ALonePressAndReleaseFiresOnlyWithTheSameGenerationAndNothingElseHeld) {
    const StandaloneModifierGate::KeyContext nothing;
    StandaloneModifierGate::KeyContext letterHeld;
    letterHeld.heldKeyCodes = {0};
    struct Case {
        const char* what;
        quint64 upGeneration;
        StandaloneModifierGate::KeyContext upKeys;
        bool fires;
    };
    const Case cases[] = {
        {"same generation", 7, nothing, true},
        {"generation moved on", 8, nothing, false},
        {"a letter held at release", 7, letterHeld, false},
    };
    for (const Case& c : cases) {
        StandaloneModifierGate gate;
        EXPECT_TRUE(gate.handleDown(lonePress(), D)) << c.what;
        EXPECT_EQ(gate.handleUp(D, c.upKeys, true, c.upGeneration, D), c.fires) << c.what;
        EXPECT_EQ(gate, StandaloneModifierGate()) << c.what; // a release of D always disarms
    }
}

TEST(StandaloneModifierGate, PressesThatDoNotArm) {
    auto letter = lonePress();
    letter.keys.heldKeyCodes = {0};
    auto mouse = lonePress();
    mouse.pointerButtonDown = true;
    auto ineligible = lonePress();
    ineligible.isEligible = false;
    auto repeat = lonePress();
    repeat.isRepeat = true;
    auto otherKey = lonePress();
    otherKey.keyCode = 58;
    auto destinationIsPushToTalk = lonePress();
    destinationIsPushToTalk.keys.pushToTalkKeyCodes = {D, 62};
    for (const auto& input : {letter, mouse, ineligible, repeat, otherKey, destinationIsPushToTalk}) {
        StandaloneModifierGate gate;
        EXPECT_FALSE(gate.handleDown(input, D));
        EXPECT_FALSE(gate.isArmed);
        EXPECT_FALSE(gate.handleUp(D, {}, true, 7, D));
    }
    // A second press of D while armed disarms.
    StandaloneModifierGate gate;
    ASSERT_TRUE(gate.handleDown(lonePress(), D));
    EXPECT_FALSE(gate.handleDown(lonePress(), D));
    EXPECT_FALSE(gate.isArmed);
}

TEST(StandaloneModifierGate, PushToTalkKeysDoNotCountAndOnlyTheReleaseOfDDecides) {
    auto whileSpeaking = lonePress();
    whileSpeaking.keys.heldModifierKeyCodes = {D, 63};
    whileSpeaking.keys.pushToTalkKeyCodes = {63};
    StandaloneModifierGate gate;
    EXPECT_TRUE(gate.handleDown(whileSpeaking, D));
    EXPECT_FALSE(gate.handleUp(63, whileSpeaking.keys, true, 7, D)); // another key's release
    EXPECT_TRUE(gate.isArmed);
    EXPECT_TRUE(gate.handleUp(D, whileSpeaking.keys, true, 7, D));
}

} // namespace
} // namespace ostrel
