#include "providers/QuickAnswerExternalSession.h"

namespace ostrel {

QuickAnswerProviderID QuickAnswerExternalSession::provider(Source source) {
    switch (source) {
    case Source::codex:
        return QuickAnswerProviderID::codex;
    case Source::claude:
        return QuickAnswerProviderID::claudeCode;
    case Source::cursorACP:
    case Source::cursorCLI:
        return QuickAnswerProviderID::cursor;
    }
    return QuickAnswerProviderID::codex;
}

QString QuickAnswerExternalSession::externalKey(QuickAnswerProviderID provider, const QString& sessionID) {
    return QStringLiteral("external:") + toString(provider) + u':' + sessionID;
}

} // namespace ostrel
