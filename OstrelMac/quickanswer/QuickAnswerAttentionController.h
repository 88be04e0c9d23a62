#pragma once
// The Quick Answer attention controller: for now only the open conversation's ID, which the
// dictation session identifier provider reads. Main thread only.

#include "backend/QAConversationIDReading.h"

#include <QString>

namespace ostrel {

class QuickAnswerAttentionController : public QAConversationIDReading {
public:
    explicit QuickAnswerAttentionController(QObject* parent = nullptr);

    // Made on first use on the main thread; kept for the life of the process.
    static QuickAnswerAttentionController& shared();

    QString qaConversationID() const override { return qaConversationID_; }
    void setQAConversationID(QString conversationID);

private:
    QString qaConversationID_;
};

} // namespace ostrel
