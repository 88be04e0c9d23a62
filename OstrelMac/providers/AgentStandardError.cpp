#include "providers/AgentStandardError.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <utility>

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
// maybe opening the block of the error's own properties (" {"); or Node's note in place of the
// frames an error shares with its cause.
bool isScriptFrame(const QByteArray& trimmedLine) {
    static const QRegularExpression frame(QStringLiteral(
        "^(at\\s.*(:\\d+\\)?|<anonymous>\\)?|\\(native\\)|\\(index \\d+\\))|\\.\\.\\. \\d+ lines? matching cause stack "
        "trace \\.\\.\\.)( \\{)?$"));
    if (!trimmedLine.startsWith("at") && !trimmedLine.startsWith("...")) return false;
    return frame.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// The runtime's version line that ends an uncaught error's report ("Node.js v22.11.0",
// "Bun v1.2.19 (Linux x64 baseline)"): never the reason.
bool isScriptRuntimeFooter(const QByteArray& trimmedLine) {
    static const QRegularExpression footer(QStringLiteral("^(Node\\.js|Bun) v\\d+\\.\\d+\\S*( \\([^)]*\\))?$"));
    if (!trimmedLine.startsWith("Node.js v") && !trimmedLine.startsWith("Bun v")) return false;
    return footer.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// A runtime's hint under the reason: Node's under a thrown value or a warning ("(Use `node
// --trace-uncaught ...` to show where the exception was thrown)"), Rust's under a panic ("note: run
// with `RUST_BACKTRACE=1` environment variable to display a backtrace"). Never the reason.
bool isRuntimeHint(const QByteArray& trimmedLine) {
    return (trimmedLine.startsWith("(Use `node --trace-") && trimmedLine.endsWith(')')) ||
           trimmedLine.startsWith("note: run with `RUST_BACKTRACE=");
}

// A line of the source excerpt Bun writes above each error ("12 |     throw error;") and the
// caret under it, which Node writes too.
bool isSourceExcerpt(const QByteArray& trimmedLine) {
    static const QRegularExpression excerpt(QStringLiteral("^(\\d+ \\|( |$)|\\^+$)"));
    const char first = trimmedLine.isEmpty() ? ' ' : trimmedLine.front();
    if (!std::isdigit(static_cast<unsigned char>(first)) && first != '^') return false;
    return excerpt.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// One of the properties Bun writes right under an error's message ("code: \"ENOENT\"",
// "errno: -2,", "retryAfter: {"): a key and a value as the runtime inspects it, never prose.
bool isScriptProperty(const QByteArray& trimmedLine) {
    static const QRegularExpression property(QStringLiteral(
        "^(\\[[^\\]]+\\]|\"[^\"]*\"|'[^']*'|[A-Za-z_$][\\w$]*): (\"[^\"]*\"|'[^']*'|-?\\d[\\w.+-]*|true|false|null|"
        "undefined|NaN|-?Infinity|[\\[{].*|[A-Z][\\w$]* \\{.*|[A-Z][\\w$]*\\(.*),?$"));
    if (!trimmedLine.contains(": ")) return false;
    return property.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// An error's name with no message ("AggregateError: "): the reason stays the error before it.
bool isEmptyErrorMessage(const QByteArray& trimmedLine) {
    static const QRegularExpression empty(QStringLiteral("^[A-Za-z_$][\\w$]*:$"));
    if (!trimmedLine.endsWith(':') || trimmedLine.contains(' ')) return false;
    return empty.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// Node's inspection of an error without frames ("[AggregateError: All promises were rejected] {"):
// its name and message, or empty for any other line.
QByteArray bracketedErrorMessage(const QByteArray& trimmedLine) {
    static const QRegularExpression bracketed(
        QStringLiteral("^\\[([A-Za-z_$][\\w$]*( \\[[\\w$]+\\])?: .*)\\]( \\{)?$"));
    if (!trimmedLine.startsWith('[')) return {};
    const QRegularExpressionMatch match = bracketed.match(QString::fromUtf8(trimmedLine));
    return match.hasMatch() ? match.captured(1).toUtf8() : QByteArray();
}

// How a line of an inspected value changes its nesting: it may close one level ("}", "],") and
// open one ("[errors]: [", "at main (/app/cli.js:1:1) {").
int nestingChange(const QByteArray& trimmedLine, bool cut) {
    int change = trimmedLine.startsWith('}') || trimmedLine.startsWith(']') ? -1 : 0;
    if (!cut && (trimmedLine.endsWith('{') || trimmedLine.endsWith('['))) ++change;
    return change;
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
    if (valueDepth > 0) {
        // A runtime writes no blank line inside a value: one ends a value left open.
        if (!trimmedLine.isEmpty()) {
            valueDepth += nestingChange(trimmedLine, cut);
            if (value.size() < capacity) value += ' ' + trimmedLine;
            if (valueDepth > 0) return;
        }
        finish();
        if (!trimmedLine.isEmpty()) return;
    }
    if (trimmedLine.isEmpty()) {
        properties = false;
        return;
    }
    if (!cut && isScriptRuntimeFooter(trimmedLine)) {
        if (!head.isEmpty()) confirmed = true;
        depth = 0;
        properties = false;
        return;
    }
    if (depth > 0) {
        // Inside an error's properties ("code: 'ENOENT'", a "[cause]" or "[errors]" with their own
        // frames and properties, the values of Bun's properties).
        depth = std::max(0, depth + nestingChange(trimmedLine, cut));
        last = trimmedLine;
        return;
    }
    if (cut) {
        takeText(trimmedLine);
        return;
    }
    if (isRuntimeHint(trimmedLine)) return;
    if (isBacktraceHeader(trimmedLine)) {
        confirmed = rustStack = true;
        properties = false;
    } else if (isScriptFrame(trimmedLine)) {
        // A JavaScript stack has no header: its message is the line before its first frame and
        // that message's properties. A frame under a numbered frame is a header-less Rust
        // backtrace's source line.
        if (!confirmed && !head.isEmpty() && !isBacktraceLine(head)) confirmed = true;
        if (confirmed && trimmedLine.endsWith('{')) depth = 1;
        properties = false;
    } else if (confirmed && rustStack && isBacktraceLine(trimmedLine)) {
        // A frame of the Rust backtrace, its source line or its closing note.
    } else if (isSourceExcerpt(trimmedLine) || (!head.isEmpty() && isEmptyErrorMessage(trimmedLine))) {
        properties = false;
    } else if (properties && isScriptProperty(trimmedLine)) {
        if (nestingChange(trimmedLine, false) > 0) depth = 1;
    } else if (trimmedLine == "{" || trimmedLine == "[") {
        value = trimmedLine;
        valueDepth = 1;
        return;
    } else {
        takeText(trimmedLine);
        return;
    }
    last = trimmedLine;
}

// A line that is no part of the report before it: the message of the next, if a report follows.
void AgentStandardErrorTail::Reading::takeText(const QByteArray& trimmedLine) {
    last = trimmedLine;
    const QByteArray bracketed = bracketedErrorMessage(trimmedLine);
    head = bracketed.isEmpty() ? trimmedLine : bracketed;
    confirmed = !bracketed.isEmpty();
    depth = confirmed && trimmedLine.endsWith('{') ? 1 : 0;
    rustStack = false;
    properties = true;
}

// A folded value ends (its last line, a blank line, the end of the text): it is a line of its own.
void AgentStandardErrorTail::Reading::finish() {
    if (value.isEmpty()) return;
    valueDepth = 0;
    takeText(std::exchange(value, {}).left(capacity));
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
    reading.finish();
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
