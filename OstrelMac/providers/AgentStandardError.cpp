#include "providers/AgentStandardError.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace ostrel {

namespace {

bool isBacktraceHeader(const QByteArray& line) {
    return line.trimmed().compare("stack backtrace:", Qt::CaseInsensitive) == 0;
}

// A frame ("8: <unknown>", "0: 0x5581 - main"), its source line ("at src/main.rs:3:5") or the
// note under a backtrace.
bool isBacktraceLine(const QByteArray& line) {
    static const QRegularExpression frame(QStringLiteral("^(\\d+:(\\s|$)|at\\s|note:\\s)"));
    return frame.match(QString::fromUtf8(line.trimmed())).hasMatch();
}

// Where the reason ends among `lines`: the index of the header of the backtrace they end in, or
// lines.size() when they end in none. Blank lines belong to whatever surrounds them. `reachedStart`
// tells that the lines are a backtrace from `from` on with its header no longer among them.
qsizetype reasonEnd(const QList<QByteArray>& lines, qsizetype from, bool* reachedStart = nullptr) {
    bool sawFrame = false;
    for (qsizetype i = lines.size() - 1; i >= from; --i) {
        if (lines[i].trimmed().isEmpty()) continue;
        if (isBacktraceHeader(lines[i])) return i;
        if (!isBacktraceLine(lines[i])) return lines.size();
        sawFrame = true;
    }
    if (reachedStart) *reachedStart = sawFrame;
    return lines.size();
}

QString cleanLine(const QByteArray& raw) {
    QString line = QString::fromUtf8(raw).trimmed();
    static const QRegularExpression secret(QStringLiteral("(sk-[A-Za-z0-9_-]{8,}|Bearer\\s+\\S+|[A-Za-z0-9_-]{32,})"));
    line.replace(secret, QStringLiteral("[redacted]"));
    QString kept;
    for (const QChar c : line)
        if (!c.isNonCharacter() && (c.isPrint() || c == u'\t')) kept.append(c);
    return kept.left(300);
}

QString lastLineBefore(const QList<QByteArray>& lines, qsizetype end, qsizetype from) {
    for (qsizetype i = end - 1; i >= from; --i)
        if (!lines[i].trimmed().isEmpty()) return cleanLine(lines[i]);
    return {};
}

} // namespace

void AgentStandardErrorTail::append(const QByteArray& bytes) {
    byteCount_ += bytes.size();
    tail_.append(bytes);
    // Noted while the header is still kept: frames alone can outgrow the tail.
    const qsizetype fresh = std::max<qsizetype>(0, tail_.size() - bytes.size() - 16);
    if (tail_.sliced(fresh).toLower().contains("backtrace:")) {
        const QList<QByteArray> lines = tail_.split('\n');
        if (const qsizetype end = reasonEnd(lines, 0); end < lines.size())
            beforeBacktrace_ = lastLineBefore(lines, end, 0);
    }
    if (tail_.size() > capacity) tail_.remove(0, tail_.size() - capacity);
}

QString AgentStandardErrorTail::lastLine() const {
    const QList<QByteArray> lines = tail_.split('\n');
    // The first kept line may be the end of a longer one.
    const bool cut = byteCount_ > tail_.size();
    const qsizetype from = cut ? 1 : 0;
    bool onlyFrames = false;
    const qsizetype end = reasonEnd(lines, from, &onlyFrames);
    if (cut && onlyFrames && !beforeBacktrace_.isEmpty()) return beforeBacktrace_;
    return lastLineBefore(lines, end, from);
}

QString lastStandardErrorLine(const QByteArray& tail) {
    const QList<QByteArray> lines = tail.split('\n');
    return lastLineBefore(lines, reasonEnd(lines, 0), 0);
}

QString withExitReason(const QString& message, const QString& reason) {
    if (reason.isEmpty()) return message;
    return message + QStringLiteral("\n\n") + reason;
}

} // namespace ostrel
