#pragma once
// Where the guide starts and which feature the video window explains, and the notifications
// that ask the application delegate to open them.

#include "runtime/json/EnumText.h"

#include <QString>
#include <array>

namespace ostrel {

enum class GettingStartedGuideStep { hotkeys, voicePractice, advancedContext };
enum class FeatureVideoType { qna, promptBuilder };

constexpr auto enumText(GettingStartedGuideStep) {
    return std::to_array<EnumCase<GettingStartedGuideStep>>(
        {{GettingStartedGuideStep::hotkeys, "hotkeys"},
         {GettingStartedGuideStep::voicePractice, "voicePractice"},
         {GettingStartedGuideStep::advancedContext, "advancedContext"}});
}
constexpr auto enumText(FeatureVideoType) {
    return std::to_array<EnumCase<FeatureVideoType>>(
        {{FeatureVideoType::qna, "qna"}, {FeatureVideoType::promptBuilder, "promptBuilder"}});
}

// userInfo "step": the GettingStartedGuideStep itself (QVariant::fromValue), an in-process value;
// its name or number is another type and opens the first step.
inline const QString OstrelOpenGettingStartedGuide = QStringLiteral("OstrelOpenGettingStartedGuide");
// userInfo "feature": the feature's name, matched exactly.
inline const QString OstrelOpenFeatureVideoDetail = QStringLiteral("OstrelOpenFeatureVideoDetail");
inline const QString OstrelOpenPermissionOnboarding = QStringLiteral("OstrelOpenPermissionOnboarding");

} // namespace ostrel
