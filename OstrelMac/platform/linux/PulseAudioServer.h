#pragma once
// What the audio server itself says now, asked over a connection of its own that is kept. Qt's device
// list keeps the default input it saw when it first connected, so a default changed since (the
// desktop's sound settings, `pactl set-default-source`) is only known to the server.

#include <QByteArray>

#include <optional>

namespace ostrel {

// The name of the server's default source (PulseAudio, or PipeWire's PulseAudio service); none
// without a server, without a default, or when it does not answer within about a second. Any
// thread; blocks while it asks.
std::optional<QByteArray> pulseAudioDefaultSourceName();

} // namespace ostrel
