#pragma once
// The sealed annotation of a dictation turn, sent with its request: where the turn's audio ends.
// For now only that point; the associations and excluded ranges come with the annotation turn.

namespace ostrel {

struct DictalineAnnotationSeal {
    double finalAudioOffset = 0; // seconds on the turn's audio time line

    friend bool operator==(const DictalineAnnotationSeal&, const DictalineAnnotationSeal&) = default;
};

} // namespace ostrel
