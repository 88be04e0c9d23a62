#include "providers/AgentStandardError.h"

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

// A JavaScript stack frame, as Node and Bun write them under an uncaught error's message: "at"
// and a place ("at main (/app/cli.js:12:5)", "at node:internal/main:28:49", "at <anonymous>"),
// maybe opening the block of the error's own properties (" {").
bool isScriptFrame(const QByteArray& trimmedLine) {
    static const QRegularExpression frame(
        QStringLiteral("^at\\s.*(:\\d+\\)?|<anonymous>\\)?|\\(native\\)|\\(index \\d+\\))( \\{)?$"));
    return frame.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// The runtime's version line that ends an uncaught error's report ("Node.js v22.11.0",
// "Bun v1.2.19 (Linux x64 baseline)"): never the reason.
bool isScriptRuntimeFooter(const QByteArray& trimmedLine) {
    static const QRegularExpression footer(QStringLiteral("^(Node\\.js|Bun) v\\d+\\.\\d+\\S*( \\([^)]*\\))?$"));
    return footer.match(QString::fromUtf8(trimmedLine)).hasMatch();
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

} // namespace

void AgentStandardErrorTail::Reading::take(const QByteArray& trimmedLine, bool cut) {
    if (trimmedLine.isEmpty()) return;
    const auto startStack = [this] {
        beforeStack = last;
        inStack = true;
        openBraces = 0;
    };
    if (!cut && isBacktraceHeader(trimmedLine)) {
        startStack();
    } else if (inStack && openBraces > 0) {
        // Inside a Node error's properties ("code: 'ENOENT'", a "[cause]" with its own frames).
        if (trimmedLine.startsWith('}')) --openBraces;
        if (trimmedLine.endsWith('{')) ++openBraces;
    } else if (!cut && isScriptRuntimeFooter(trimmedLine)) {
        if (!inStack) startStack();
    } else if (!cut && isScriptFrame(trimmedLine)) {
        // A JavaScript stack has no header: its message is the line before its first frame.
        // A frame under a numbered frame is a header-less Rust backtrace's source line.
        if (!inStack && !last.isEmpty() && !isBacktraceLine(last)) startStack();
        if (inStack && trimmedLine.endsWith('{')) openBraces = 1;
    } else if (!isBacktraceLine(trimmedLine)) {
        inStack = false;
    }
    last = trimmedLine;
}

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
        reading_.take(partial_.trimmed(), partialCutText_);
        partial_.clear();
        partialCutText_ = false;
        start = newline + 1;
    }
}

QString AgentStandardErrorTail::lastLine() const {
    // The line still being written counts as the last one, as it would in the whole text.
    Reading reading = reading_;
    reading.take(partial_.trimmed(), partialCutText_);
    return cleanLine(reading.reason());
}

QString lastStandardErrorLine(const QByteArray& tail) {
    AgentStandardErrorTail reader;
    reader.append(tail);
    return reader.lastLine();
}

QString withExitReason(const QString& message, const QString& reason) {
    if (reason.isEmpty()) return message;
    return message + QStringLiteral("\n\n") + reason;
}

} // namespace ostrel
