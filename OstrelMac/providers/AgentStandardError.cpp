#include "providers/AgentStandardError.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace ostrel {

namespace {

// The blanks QByteArray::trimmed() takes off.
bool isAsciiBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
// lines.size() when they end in none. Blank lines belong to whatever surrounds them.
qsizetype reasonEnd(const QList<QByteArray>& lines) {
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].trimmed().isEmpty()) continue;
        if (isBacktraceHeader(lines[i])) return i;
        if (!isBacktraceLine(lines[i])) return lines.size();
    }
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

QString lastLineBefore(const QList<QByteArray>& lines, qsizetype end) {
    for (qsizetype i = end - 1; i >= 0; --i)
        if (!lines[i].trimmed().isEmpty()) return cleanLine(lines[i]);
    return {};
}

} // namespace

void AgentStandardErrorTail::Reading::take(const QByteArray& trimmedLine, bool header) {
    if (trimmedLine.isEmpty()) return;
    if (header) {
        beforeHeader = last;
        inBacktrace = true;
    } else if (!isBacktraceLine(trimmedLine)) {
        inBacktrace = false;
    }
    last = trimmedLine;
}

bool AgentStandardErrorTail::partialIsHeader() const { return !partialCutText_ && isBacktraceHeader(partial_); }

void AgentStandardErrorTail::append(const QByteArray& bytes) {
    byteCount_ += bytes.size();
    tail_.append(bytes);
    if (tail_.size() > capacity) tail_.remove(0, tail_.size() - capacity);

    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        QByteArrayView piece = QByteArrayView(bytes).sliced(start, (newline < 0 ? bytes.size() : newline) - start);
        if (partial_.isEmpty())
            while (!piece.isEmpty() && isAsciiBlank(piece.front())) piece = piece.sliced(1);
        if (const qsizetype room = capacity - partial_.size(); piece.size() > room) {
            const QByteArrayView left = piece.sliced(room);
            partialCutText_ =
                partialCutText_ || std::any_of(left.begin(), left.end(), [](char c) { return !isAsciiBlank(c); });
            piece = piece.first(room);
        }
        partial_.append(piece);
        if (newline < 0) break;
        reading_.take(partial_.trimmed(), partialIsHeader());
        partial_.clear();
        partialCutText_ = false;
        start = newline + 1;
    }
}

QString AgentStandardErrorTail::lastLine() const {
    // The line still being written counts as the last one, as it would in the whole text.
    Reading reading = reading_;
    reading.take(partial_.trimmed(), partialIsHeader());
    return cleanLine(reading.reason());
}

QString lastStandardErrorLine(const QByteArray& tail) {
    const QList<QByteArray> lines = tail.split('\n');
    return lastLineBefore(lines, reasonEnd(lines));
}

QString withExitReason(const QString& message, const QString& reason) {
    if (reason.isEmpty()) return message;
    return message + QStringLiteral("\n\n") + reason;
}

} // namespace ostrel
