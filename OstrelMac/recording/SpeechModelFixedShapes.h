#pragma once
// Copies of the voice-activity model fixed to one sample rate and one window length. With "sr"
// a constant, its branch taken here and the shapes of the window and the state known, the
// runtime folds the model's remaining branches and shape arithmetic away at load: each window
// runs about half the kernels, and no nested graph. A window exactly one frame of the model's
// spectrum long goes further: the whole model becomes a handful of matrix products.

#include <QByteArray>

#include <optional>

namespace ostrel {

// The model bytes with the "sr" input replaced by the constant `sampleRate`, "input" fixed to
// [1, windowSize] and, when the branch on "sr" could be taken, that branch in place of its If
// and "state" fixed to [2, 1, 128]. None when the bytes are not a model with those inputs, or
// are malformed.
std::optional<QByteArray> specializeSileroModel(const QByteArray& model, qint64 sampleRate, qint64 windowSize);

// The model for windows of exactly one spectrum frame, rebuilt from its trained parameters in
// the branch for `sampleRate`: the spectrum as one matrix product (the frame is the window, so
// its padding never enters), each encoder convolution as a dense layer of its centre tap (on a
// one-frame sequence that is all it sees), then the same recurrent cell and decoder. Inputs
// "input" [1, windowSize] and "state" [2, 1, hidden], outputs "output" [1, 1] and "stateN"; no
// "sr". None when a parameter is missing or shaped otherwise, or the window is not one frame.
// What the parameters alone cannot show (where the spectrum pads) is for the caller to check by
// running it beside the model.
std::optional<QByteArray> singleFrameSileroModel(const QByteArray& model, qint64 sampleRate, qint64 windowSize);

} // namespace ostrel
