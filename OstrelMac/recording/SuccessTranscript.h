#pragma once
// The transcript of a successful transcription result. A success that carries none is an empty
// transcript and takes the empty-transcript road: no stand-in text ever reaches the user's
// application or the history.

#include "backend/BackendResult.h"

#include <QString>

namespace ostrel {

inline QString successTranscript(const BackendResult& result) { return result.transcript.value_or(QString()); }

} // namespace ostrel
