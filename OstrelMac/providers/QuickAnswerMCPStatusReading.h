#pragma once
// What a bridge that can report the MCP servers of a conversation's session offers besides the
// common bridge interface (the Claude Code bridge does).

#include "providers/QuickAnswerMCPStatus.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace ostrel {

class QuickAnswerMCPStatusReading {
public:
    virtual ~QuickAnswerMCPStatusReading() = default;
    // Unknown for a conversation without a running session; throws when the session cannot say.
    virtual QCoro::Task<QuickAnswerMCPStatus> mcpStatus(QString conversationID) = 0;
};

} // namespace ostrel
