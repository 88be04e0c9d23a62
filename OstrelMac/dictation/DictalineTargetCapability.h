#pragma once
// What format the application receiving a dictation can take, and why that was concluded.

#include "runtime/json/EnumText.h"

#include <array>
#include <optional>

namespace ostrel {

enum class DictalineTargetCapability { llm, markdown, plain, bare };

constexpr auto enumText(DictalineTargetCapability) {
    using enum DictalineTargetCapability;
    return std::to_array<EnumCase<DictalineTargetCapability>>(
        {{llm, "llm"}, {markdown, "markdown"}, {plain, "plain"}, {bare, "bare"}});
}

enum class DictalineTargetDetectionReason {
    nativeLLMApp,
    browserLLMHost,
    terminalLLMTitle,
    nativeMarkdownApp,
    browserMarkdownHost,
    bundleDefault,
    unknown,
};

constexpr auto enumText(DictalineTargetDetectionReason) {
    using enum DictalineTargetDetectionReason;
    return std::to_array<EnumCase<DictalineTargetDetectionReason>>({
        {nativeLLMApp, "nativeLLMApp"},
        {browserLLMHost, "browserLLMHost"},
        {terminalLLMTitle, "terminalLLMTitle"},
        {nativeMarkdownApp, "nativeMarkdownApp"},
        {browserMarkdownHost, "browserMarkdownHost"},
        {bundleDefault, "bundleDefault"},
        {unknown, "unknown"},
    });
}

} // namespace ostrel
