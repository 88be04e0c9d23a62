#pragma once
// The mode of a recording turn, shared across the application. It has no stored text;
// each writer names the modes itself.

namespace ostrel {

enum class RecordingMode { transcript, qa, prompt };

} // namespace ostrel
