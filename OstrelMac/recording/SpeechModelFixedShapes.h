#pragma once
// A copy of the voice-activity model fixed to one sample rate and one window length. With "sr"
// a constant, its branch taken here and the shapes of the window and the state known, the
// runtime folds the model's remaining branches and shape arithmetic away at load: each window
// runs about half the kernels, and no nested graph.

#include <QByteArray>

#include <optional>

namespace ostrel {

// The model bytes with the "sr" input replaced by the constant `sampleRate`, "input" fixed to
// [1, windowSize] and, when the branch on "sr" could be taken, that branch in place of its If
// and "state" fixed to [2, 1, 128]. None when the bytes are not a model with those inputs, or
// are malformed.
std::optional<QByteArray> specializeSileroModel(const QByteArray& model, qint64 sampleRate, qint64 windowSize);

} // namespace ostrel
