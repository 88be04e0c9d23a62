#pragma once
// What a Quick Answer stream drives of the answer's view model (QAStreamViewModel, one layer
// up). A QObject, so a stream notices the view model going away and leaves it alone.
// Main thread only.

#include "runtime/ObservableObject.h"

#include <QString>

namespace ostrel {

class QAStreamReceiving : public ObservableObject {
public:
    using ObservableObject::ObservableObject;

    // One more piece of answer text, appended to the answer shown.
    virtual void appendChunk(const QString& text) = 0;
    // The answer is no longer streaming. May come twice for one answer.
    virtual void endStreaming() = 0;
};

} // namespace ostrel
