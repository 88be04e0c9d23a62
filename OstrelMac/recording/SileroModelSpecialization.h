#pragma once
// A copy of the voice-activity model fixed to one sample rate and one window length. With "sr"
// a constant and the window's shape known, the runtime folds the model's sample-rate branch and
// its shape arithmetic away at load, so each window runs about a third fewer kernels.

#include <QByteArray>

#include <optional>

namespace ostrel {

// The model bytes with the "sr" input replaced by the constant `sampleRate` and "input" fixed to
// [1, windowSize]. None when the bytes are not a model with those inputs, or are malformed.
std::optional<QByteArray> specializeSileroModel(const QByteArray& model, qint64 sampleRate, qint64 windowSize);

} // namespace ostrel
