#pragma once
// The observable model of one multi-turn Quick Answer conversation, as far as its result window
// needs it: the conversation's id names the window. Main thread only.

#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QString>

namespace ostrel {

class QuickAnswerConversationViewModel : public ObservableObject {
    Q_OBJECT
public:
    explicit QuickAnswerConversationViewModel(QString sessionId, QObject* parent = nullptr)
        : ObservableObject(parent), sessionId(this, std::move(sessionId)) {}

    Published<QString> sessionId;
};

} // namespace ostrel
