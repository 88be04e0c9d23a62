#pragma once
// What a sealed annotation turn hands to the transcript request: where the turn's audio ends,
// which speech belongs to which live material, and the speech of deleted materials, which is
// silenced before the audio is transcribed.

#include "dictation/DictalineAudioPoint.h"

#include <QList>
#include <QUuid>

namespace ostrel {

struct DictalineAnnotationAssociation {
    QUuid materialID;
    int ordinal = 0;
    QList<DictalineAudioRange> speechRanges;

    friend bool operator==(const DictalineAnnotationAssociation&, const DictalineAnnotationAssociation&) = default;
};

struct DictalineAnnotationSeal {
    DictalineAudioPoint finalAudioOffset;
    QList<DictalineAnnotationAssociation> associations{}; // one per live material, in commit order
    QList<DictalineAudioRange> excludedAudioRanges{};     // sorted and merged

    friend bool operator==(const DictalineAnnotationSeal&, const DictalineAnnotationSeal&) = default;
};

} // namespace ostrel
