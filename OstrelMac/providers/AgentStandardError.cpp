#include "providers/AgentStandardError.h"

#include <QList>
#include <QRegularExpression>

namespace ostrel {

void AgentStandardErrorTail::append(const QByteArray& bytes) {
    byteCount_ += bytes.size();
    tail_.append(bytes);
    if (tail_.size() > capacity) tail_.remove(0, tail_.size() - capacity);
}

QString AgentStandardErrorTail::lastLine() const { return lastStandardErrorLine(tail_); }

QString lastStandardErrorLine(const QByteArray& tail) {
    const QList<QByteArray> lines = tail.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        QString line = QString::fromUtf8(*it).trimmed();
        if (line.isEmpty()) continue;
        static const QRegularExpression secret(
            QStringLiteral("(sk-[A-Za-z0-9_-]{8,}|Bearer\\s+\\S+|[A-Za-z0-9_-]{32,})"));
        line.replace(secret, QStringLiteral("[redacted]"));
        QString kept;
        for (const QChar c : line)
            if (!c.isNonCharacter() && (c.isPrint() || c == u'\t')) kept.append(c);
        return kept.left(300);
    }
    return {};
}

QString withExitReason(const QString& message, const QString& reason) {
    if (reason.isEmpty()) return message;
    return message + QStringLiteral("\n\n") + reason;
}

} // namespace ostrel
