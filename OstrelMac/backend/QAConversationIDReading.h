#pragma once
// What the session identifier provider reads of the Quick Answer attention controller (one
// layer up): the open conversation's ID. A QObject, so a reader can hold it weakly.
// Main thread only.

#include "runtime/ObservableObject.h"

#include <QString>

namespace ostrel {

class QAConversationIDReading : public ObservableObject {
public:
    using ObservableObject::ObservableObject;

    // Empty when no Quick Answer conversation is open.
    virtual QString qaConversationID() const = 0;
};

} // namespace ostrel
