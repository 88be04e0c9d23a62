#include "providers/AgentStandardError.h"

#include "runtime/CharacterClasses.h"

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
// --trace-uncaught ...` to show where the exception was thrown)", Bun's naming itself or a compiled
// program), Rust's under a panic ("note: run with `RUST_BACKTRACE=1` environment variable to display
// a backtrace"). Never the reason.
bool isRuntimeHint(const QByteArray& trimmedLine) {
    if (trimmedLine.startsWith("(Use `") && trimmedLine.endsWith(')')) {
        const qsizetype command = trimmedLine.indexOf(' ', 6);
        return command > 6 && trimmedLine.sliced(command).startsWith(" --trace-");
    }
    return trimmedLine.startsWith("note: run with `RUST_BACKTRACE=");
}

// A warning as Node and Bun write it ("(node:2392) Warning: ...", "(node:7) [DEP0005]
// DeprecationWarning: ...", Bun 1.2's "Warning: ..." with frames): the program goes on after one,
// so it never takes the place of an error reported before it.
bool isRuntimeWarning(const QByteArray& trimmedLine) {
    static const QRegularExpression warning(
        QStringLiteral("^(\\(node:\\d+\\) )?(\\[[A-Z]+\\d+\\] )?[A-Za-z]*Warning: "));
    if (!trimmedLine.contains("Warning: ")) return false;
    return warning.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// A line of Python's logging in its default form ("WARNING:root:the session was not saved"): a
// record of its own, never part of an exception's message above it.
bool isPythonLogRecord(const QByteArray& trimmedLine) {
    static const QRegularExpression record(QStringLiteral("^(DEBUG|INFO|WARNING|ERROR|CRITICAL):[^\\s:]*:"));
    return record.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// A character that says something: a letter or digit of any script, or a pictograph (an emoji, a
// check mark). Box-drawing, block and geometric-shape characters draw rules, boxes and bullets.
bool saysSomething(char32_t c) {
    if (c >= 0x2500 && c <= 0x25FF) return false;
    // Outside the BMP but for tags and private use: emoji (also those newer than Qt's tables),
    // historic scripts, mathematical letters.
    if (c > 0xFFFF) return c < 0xE0000;
    return isAlphanumeric(c) || QChar::category(c) == QChar::Symbol_Other;
}

// A line with no letter, digit or pictograph in it: a caret, a rule ("+-----", "=====", "════"),
// a box's edge, a closing bracket. It marks where something is, or ends it; it never says why.
bool isPunctuationOnly(const QByteArray& trimmedLine) {
    bool ascii = true;
    for (const char c : trimmedLine) {
        if (std::isalnum(static_cast<unsigned char>(c))) return false;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) return true;
    const QList<uint> characters = QString::fromUtf8(trimmedLine).toUcs4();
    return std::none_of(characters.begin(), characters.end(), [](uint c) { return saysSomething(c); });
}

bool isBoxDrawing(uint c) { return c >= 0x2500 && c <= 0x257F; }

// A line framed by box-drawing characters on both sides: the text in a box ("│ Update available
// 1.4.2 → 1.5.0 │", "║ backend check ✗ ║") or a box's edge with a title in it ("╭─ Hint ─╮").
// What a box holds is set apart from the error, never its reason.
bool isInABox(const QByteArray& trimmedLine) {
    // Each of U+2500-U+257F is three bytes in UTF-8, from 0xE2 0x94 0x80 to 0xE2 0x95 0xBF.
    if (trimmedLine.size() < 6 || static_cast<unsigned char>(trimmedLine.front()) != 0xE2) return false;
    const QList<uint> characters = QString::fromUtf8(trimmedLine).toUcs4();
    return characters.size() >= 2 && isBoxDrawing(characters.front()) && isBoxDrawing(characters.back());
}

// A line that says nothing of why: punctuation alone, or the text in a box.
bool saysNothing(const QByteArray& trimmedLine) { return isPunctuationOnly(trimmedLine) || isInABox(trimmedLine); }

// A line of brackets and commas alone ("}", "],"): the end of a value printed over several lines,
// still part of a message that holds one.
bool isBracketsOnly(const QByteArray& trimmedLine) {
    return std::all_of(trimmedLine.begin(), trimmedLine.end(),
                       [](char c) { return isAsciiBlank(c) || QByteArrayView("{}[](),;").contains(c); });
}

// A line under a message that ends it: a rule or a box drawn after it. Brackets close a value in it.
bool endsMessage(const QByteArray& trimmedLine) {
    return !trimmedLine.isEmpty() && saysNothing(trimmedLine) && !isBracketsOnly(trimmedLine);
}

// A warning as Python's warnings module writes it ("/opt/agent/agent.py:5: UserWarning: ...",
// "sys:1: ResourceWarning: ..."): the program goes on after one, or is already ending.
bool isPythonWarning(const QByteArray& trimmedLine) {
    static const QRegularExpression warning(QStringLiteral("^\\S.*:\\d+: [A-Za-z_][\\w.]*Warning: "));
    if (!trimmedLine.contains("Warning: ")) return false;
    return warning.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// A command-line program's pointer to its help under its error ("For more information, try
// '--help'." from clap, "Try 'ls --help' for more information.", "Run 'agent --help' for usage."):
// it confirms the error above it and is never the reason.
bool isHelpPointer(const QByteArray& trimmedLine) {
    static const QRegularExpression pointer(QStringLiteral(
        "^(For more information,? try .*--help.*|Try '[^']*--help' for more information\\.|Run '[^']*--help' "
        "for usage\\.|Use \"[^\"]*--help\" for more information about a command\\.)$"));
    if (!trimmedLine.contains("--help")) return false;
    return pointer.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// The first line of a command-line program's usage, written under the error that refused its
// arguments ("Usage of /opt/agent/agent:" from Go's flag package, clap's "Usage: agent [OPTIONS]",
// "usage: agent.py [-h] ..."): it and the indented lines under it are never the reason.
bool isUsageHeader(const QByteArray& trimmedLine) {
    static const QRegularExpression usage(
        QStringLiteral("^((Usage|USAGE):|Usage of \\S+:|(Usage|usage): \\S+ .*(\\[|<|\\s--?[A-Za-z]).*)$"));
    if (!trimmedLine.startsWith("Usage") && !trimmedLine.startsWith("usage") && !trimmedLine.startsWith("USAGE"))
        return false;
    return usage.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// The heading of a section of a usage, over the indented lines under it: cobra's "Flags:", "Global
// Flags:", "Available Commands:", "Additional help topics:", "Examples:", clap's "Options:",
// "Arguments:", clap 3's "OPTIONS:", "SUBCOMMANDS:".
bool isUsageSection(const QByteArray& trimmedLine) {
    static const QRegularExpression section(QStringLiteral(
        "^([A-Za-z]+ )*(Flags|Options|Commands|Subcommands|Arguments|Args|Aliases|Examples|topics|FLAGS|OPTIONS|"
        "SUBCOMMANDS|COMMANDS|ARGS|ARGUMENTS):$"));
    if (!trimmedLine.endsWith(':')) return false;
    return section.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// A line of npm's own report of its failure ("npm error Missing script: \"nope\"", npm 9's "npm ERR!
// code E404"), and whether it is one that never says why: a property of the error ("code ENOENT",
// "path /app/package.json"), an empty line, or the pointer to the run's log.
bool isNpmLine(const QByteArray& trimmedLine) {
    return trimmedLine == "npm error" || trimmedLine == "npm ERR!" || trimmedLine.startsWith("npm error ") ||
           trimmedLine.startsWith("npm ERR! ");
}

bool isNpmAside(const QByteArray& trimmedLine) {
    static const QRegularExpression aside(QStringLiteral(
        "^npm (error|ERR!)( (code|errno|syscall|path|dest|cwd|command|workspace|location) .*| A complete log of this "
        "run can be found in:.*|)$"));
    return aside.match(QString::fromUtf8(trimmedLine)).hasMatch();
}

// The top edge of a box titled Error ("╭─ Error ───╮", as rich draws typer's and click's errors):
// the text in it is the error.
bool isErrorBoxTop(const QByteArray& trimmedLine) {
    if (!isInABox(trimmedLine) || !trimmedLine.contains("Error")) return false;
    const QString line = QString::fromUtf8(trimmedLine);
    static const QRegularExpression top(QStringLiteral("^[┌╭╔┏][─━═]* Error [─━═]*[┐╮╗┓]$"));
    return top.match(line).hasMatch();
}

// A tip clap writes, indented, between its error and the usage ("  tip: a similar argument exists:
// '--model'", "  note: ..." before clap 4.4).
bool isCommandLineTip(const QByteArray& trimmedLine, bool indented) {
    return indented && (trimmedLine.startsWith("tip: ") || trimmedLine.startsWith("note: "));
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

// "Error", "TypeError", "SystemError [ERR_SYSTEM_ERROR]", "json.decoder.JSONDecodeError",
// "DOMException [AbortError]": the name before an error's message.
bool isErrorName(QByteArrayView name) {
    if (name.endsWith(']')) {
        const qsizetype code = name.lastIndexOf(" [");
        if (code < 0 || name.sliced(code + 2).contains('[')) return false;
        name = name.first(code);
    }
    if (!name.endsWith("Error") && !name.endsWith("Exception")) return false;
    if (std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.';
    });
}

// Bun's inspection of an error right under its message, when the error has no frames
// ("DOMException {" and its properties): it confirms the message above it as the reason.
bool isErrorPropertiesBlock(const QByteArray& trimmedLine) {
    return trimmedLine.endsWith(" {") && isErrorName(QByteArrayView(trimmedLine).chopped(2));
}

// How a line of an inspected value changes its nesting: it may close one level ("}", "],") and
// open one ("[errors]: [", "at main (/app/cli.js:1:1) {").
int nestingChange(const QByteArray& trimmedLine, bool cut) {
    int change = trimmedLine.startsWith('}') || trimmedLine.startsWith(']') ? -1 : 0;
    if (!cut && (trimmedLine.endsWith('{') || trimmedLine.endsWith('['))) ++change;
    return change;
}

// A character the reason shows: a printable one, a tab, or the joiner inside an emoji sequence;
// outside the BMP also one newer than Qt's tables (an emoji added since), but no tag or private
// use character.
bool isShown(char32_t c) {
    if (c == u'\t' || c == 0x200D) return true;
    if (QChar::isNonCharacter(c)) return false;
    if (c > 0xFFFF && c < 0xE0000 && QChar::category(c) == QChar::Other_NotAssigned) return true;
    return QChar::isPrint(c);
}

// The spans of a line where an error's name stands: its first word, and each word after a name and
// ": " that is followed by ":" itself or ends the line ("error: card_decline_rate_limit_exceeded:
// ...", "XError: insufficient_quota: ...", "error: model-context-window-length-exceeded"). A word may
// be dotted (a module path: "__main__.XError", "json.decoder.JSONDecodeError") and have a code in
// brackets after it ("TypeError [ERR_PARSE_ARGS_INVALID_OPTION_VALUE]:"), which stands there too.
QList<std::pair<qsizetype, qsizetype>> errorNameSpans(const QString& line) {
    static const QRegularExpression name(
        QStringLiteral("([A-Za-z_$][A-Za-z0-9_$.-]*)( \\[([^\\]\\s]+)\\])?(?:(:)(?: +|$)|$)"));
    QList<std::pair<qsizetype, qsizetype>> spans;
    for (qsizetype at = 0; at < line.size();) {
        const QRegularExpressionMatch match =
            name.match(line, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch()) break;
        spans.append({match.capturedStart(1), match.capturedEnd(1)});
        if (match.hasCaptured(3)) spans.append({match.capturedStart(3), match.capturedEnd(3)});
        if (!match.hasCaptured(4)) break;
        at = match.capturedEnd();
    }
    return spans;
}

// Upper-case words joined by underscores name something wherever they stand: an error code
// ("ERR_PARSE_ARGS_INVALID_OPTION_VALUE"), a constant, a variable.
bool isConstantName(QStringView run) {
    static const QRegularExpression constant(QStringLiteral("^[A-Z][A-Z0-9]*(_[A-Z][A-Z0-9]*)+$"));
    return constant.match(run).hasMatch();
}

// What a name looks like where a name stands: an error class, acronyms and digits included
// ("OAuth2AuthorizationCodeExpiredError", "HTTPRequestFailedWithStatusException"), a code of small
// letters joined by underscores or hyphens ("card_decline_rate_limit_exceeded"), a constant. Its
// shape, not whether its letters read as words: a key in a name's place is still a key.
bool isNameShaped(QStringView run) {
    static const QRegularExpression name(
        QStringLiteral("^([A-Za-z][A-Za-z0-9]*(Error|Exception)|_*[a-z]+[0-9]*([_-]+[a-z]+[0-9]*)+_*)$"));
    return isConstantName(run) || name.match(run).hasMatch();
}

// A run of the base64 alphabets long enough to be a key or token. A run of one character (a rule
// of dashes, a row of zeros) is none.
bool isKeyLength(QStringView run) {
    constexpr qsizetype keyLength = 32;
    return run.size() >= keyLength &&
           !std::all_of(run.begin(), run.end(), [&run](QChar c) { return c == run.front(); });
}

// A path of plain folder names ("/opt/agent/node_modules/agent-transport-client",
// "/home/alice/Documents/Projects"): capitals only as a name's first letter. A key in standard base64
// that long has capitals inside its parts, so a path is judged by its folders and file, each alone.
bool isPlainPath(QStringView run) {
    if (!run.contains(u'/')) return false;
    for (qsizetype i = 0; i < run.size(); ++i) {
        const QChar c = run[i];
        if (c == u'+' || c == u'=') return false;
        if (c >= u'A' && c <= u'Z' && i > 0 && run[i - 1] != u'/') return false;
    }
    return true;
}

// A run of the standard and URL-safe base64 alphabets ("+", "/", "=" padding, "-", "_"), whole or
// in "[redacted]"'s place.
void appendRun(QString& text, QStringView run, bool whereANameStands) {
    if (!isKeyLength(run) || isConstantName(run) || (whereANameStands && isNameShaped(run))) {
        text += run;
    } else if (isPlainPath(run)) {
        for (qsizetype at = 0;;) {
            const qsizetype slash = run.indexOf(u'/', at);
            const QStringView piece = run.sliced(at, (slash < 0 ? run.size() : slash) - at);
            if (isKeyLength(piece))
                text += QStringLiteral("[redacted]");
            else
                text += piece;
            if (slash < 0) break;
            text += u'/';
            at = slash + 1;
        }
    } else {
        text += QStringLiteral("[redacted]");
    }
}

QString cleanLine(const QByteArray& raw) {
    QString line = QString::fromUtf8(raw).trimmed();
    // A JWT is taken whole: its header and claims are as much the credential as its signature. A
    // key is a run of the base64 alphabets, counted across its "+", "/", "=", "-" and "_" ("="
    // only as the padding at its end: "KEY=value" is two runs).
    static const QRegularExpression secret(
        QStringLiteral("((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]*(\\.[A-Za-z0-9_-]+)+|sk-[A-Za-z0-9_-]{8,}|Bearer\\s+\\S+)|"
                       "[A-Za-z0-9+/_-]+(={1,2}(?![A-Za-z0-9+/=_-]))?"));
    const QList<std::pair<qsizetype, qsizetype>> names = errorNameSpans(line);
    QString redacted;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = secret.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart(), end = match.capturedEnd();
        redacted += QStringView(line).sliced(at, start - at);
        const bool nameHere = std::any_of(names.begin(), names.end(), [start, end](const auto& span) {
            return span.first <= start && end <= span.second;
        });
        if (match.hasCaptured(1))
            redacted += QStringLiteral("[redacted]");
        else
            appendRun(redacted, match.capturedView(), nameHere);
        at = end;
    }
    redacted += QStringView(line).sliced(at);
    line = redacted;
    // A character above U+FFFF is a surrogate pair: it is kept or dropped whole, never cut.
    constexpr qsizetype limit = 300;
    QString kept;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const bool pair = line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate();
        const QStringView character = QStringView(line).sliced(i, pair ? 2 : 1);
        if (pair) ++i;
        const char32_t c = pair ? QChar::surrogateToUcs4(character[0], character[1]) : character[0].unicode();
        if (!isShown(c)) continue;
        if (kept.size() + character.size() > limit) break;
        kept += character;
    }
    return kept;
}

} // namespace

// What kind of error report a line begins, by its look alone. A script error's first line is its
// name and message ("TypeError: fetch failed", "Error [ERR_MODULE_NOT_FOUND]: ..."), "Uncaught
// ...", "error: ..." or "fatal: ...": prose can look like that too, so a frame under it must
// confirm it. A runtime's crash ("FATAL ERROR: ...", "panic(main thread): ...", Go's "panic: ..." and
// "fatal error: ...", Node's exit on an unsettled top-level await), a Rust panic and a Python
// traceback or exception group are reports from their first line on.
AgentStandardErrorTail::Reading::Report::Kind
AgentStandardErrorTail::Reading::reportKind(const QByteArray& trimmedLine) {
    using ReportKind = Report::Kind;
    if (trimmedLine == "Traceback (most recent call last):") return ReportKind::pythonTraceback;
    if (trimmedLine == "+ Exception Group Traceback (most recent call last):") return ReportKind::pythonGroup;
    if (trimmedLine.startsWith("thread '")) {
        // "thread 'main' panicked at src/main.rs:2:5:", "thread 'main' (26536) panicked at ...".
        static const QRegularExpression panic(QStringLiteral("^thread '[^']*'( \\(\\d+\\))? panicked at "));
        if (panic.match(QString::fromUtf8(trimmedLine)).hasMatch()) return ReportKind::rustPanic;
    }
    if (trimmedLine.startsWith("FATAL ERROR: ") || trimmedLine.startsWith("panic: ") ||
        trimmedLine.startsWith("fatal error: ") ||
        trimmedLine.startsWith("Warning: Detected unsettled top-level await at "))
        return ReportKind::crash;
    if (trimmedLine.startsWith("panic(")) {
        const qsizetype close = trimmedLine.indexOf("): ");
        return close > 0 && close + 3 < trimmedLine.size() ? ReportKind::crash : ReportKind::none;
    }
    if (trimmedLine.startsWith("error: ") || trimmedLine.startsWith("fatal: ") || trimmedLine.startsWith("Uncaught "))
        return ReportKind::script;
    const qsizetype colon = trimmedLine.indexOf(": ");
    if (colon <= 0 || colon + 2 >= trimmedLine.size()) return ReportKind::none;
    return isErrorName(QByteArrayView(trimmedLine).first(colon)) ? ReportKind::script : ReportKind::none;
}

void AgentStandardErrorTail::Reading::take(const QByteArray& trimmedLine, bool cut, bool indented) {
    // A box titled Error holds the error: its text, over as many lines as it was wrapped on, reads as
    // one line where the box is.
    if (errorBox) {
        if (!cut && isInABox(trimmedLine)) {
            see(trimmedLine, indented, Role::other);
            if (isPunctuationOnly(trimmedLine)) {
                closeErrorBox();
            } else if (boxText.size() < capacity) {
                // Each of the edges is one box-drawing character, three bytes.
                const QByteArray text = trimmedLine.sliced(3, trimmedLine.size() - 6).trimmed();
                if (!text.isEmpty()) boxText += boxText.isEmpty() ? text : ' ' + text;
            }
            return;
        }
        closeErrorBox();
    }
    if (!cut && isErrorBoxTop(trimmedLine)) {
        finish();
        see(trimmedLine, indented, Role::other);
        errorBox = true;
        return;
    }
    const Role role = takeByOlderRules(trimmedLine, cut, indented);
    see(trimmedLine, indented, role);
}

void AgentStandardErrorTail::Reading::closeErrorBox() {
    if (!errorBox) return;
    errorBox = false;
    if (!boxText.isEmpty()) take(std::exchange(boxText, {}).left(capacity), false, false);
}

// The rules for a text without a report's header: the reason is the last line that no rule names,
// confirmed by a stack or a runtime's version line under it.
AgentStandardErrorTail::Reading::Role AgentStandardErrorTail::Reading::takeByOlderRules(const QByteArray& trimmedLine,
                                                                                        bool cut, bool indented) {
    if (valueDepth > 0) {
        // A runtime writes no blank line inside a value: one ends a value left open.
        if (!trimmedLine.isEmpty()) {
            valueDepth += nestingChange(trimmedLine, cut);
            if (value.size() < capacity) value += ' ' + trimmedLine;
            if (valueDepth > 0) return Role::other;
        }
        finish();
        if (!trimmedLine.isEmpty()) return Role::other;
    }
    if (trimmedLine.isEmpty()) {
        properties = npmReported = false;
        // A usage goes on over the blank lines between its sections.
        if (block != Block::usage) block = Block::none;
        return Role::blank;
    }
    if (!cut && isScriptRuntimeFooter(trimmedLine)) {
        if (!head.isEmpty()) confirmed = true;
        depth = 0;
        properties = false;
        return Role::other;
    }
    if (depth > 0) {
        // Inside an error's properties ("code: 'ENOENT'", a "[cause]" or "[errors]" with their own
        // frames and properties, the values of Bun's properties).
        depth = std::max(0, depth + nestingChange(trimmedLine, cut));
        if (!saysNothing(trimmedLine)) last = trimmedLine;
        return Role::other;
    }
    if (block != Block::none) {
        // A usage's flags and a cause list's causes are indented under their header, and a usage's
        // sections ("Flags:", "Available Commands:") under their own.
        if (indented || (block == Block::usage && !cut && isUsageSection(trimmedLine))) return Role::other;
        block = Block::none;
    }
    if (isNpmLine(trimmedLine)) {
        // npm's report: its first line that says something is why; what follows it (how to go on,
        // the log's name) is not.
        if (npmReported || isNpmAside(trimmedLine)) return Role::other;
        npmReported = true;
        takeText(trimmedLine);
        return Role::text;
    }
    npmReported = false;
    if (cut) {
        takeText(trimmedLine);
        return Role::text;
    }
    if (isRuntimeHint(trimmedLine) || isCommandLineTip(trimmedLine, indented)) return Role::other;
    if (const bool causes = trimmedLine == "Caused by:"; causes || isHelpPointer(trimmedLine)) {
        // The error above it is the reason (a refused argument, anyhow's error over its causes).
        if (!head.isEmpty()) confirmed = true;
        if (causes) block = Block::causes;
        properties = false;
        return Role::frame;
    }
    if (isUsageHeader(trimmedLine)) {
        block = Block::usage;
        properties = false;
        // A usage alone says more than nothing.
        if (!last.isEmpty()) return Role::other;
        takeText(trimmedLine);
        return Role::text;
    }
    Role role = Role::other;
    if (isBacktraceHeader(trimmedLine)) {
        confirmed = rustStack = true;
        properties = false;
        role = Role::frame;
    } else if (isScriptFrame(trimmedLine)) {
        // A JavaScript stack has no header: its message is the line before its first frame and
        // that message's properties. A frame under a numbered frame is a header-less Rust
        // backtrace's source line.
        if (!confirmed && !head.isEmpty() && !isBacktraceLine(head)) confirmed = true;
        if (confirmed && trimmedLine.endsWith('{')) depth = 1;
        properties = false;
        role = Role::frame;
    } else if (confirmed && rustStack && isBacktraceLine(trimmedLine)) {
        // A frame of the Rust backtrace, its source line or its closing note.
    } else if (isSourceExcerpt(trimmedLine) || (!head.isEmpty() && isEmptyErrorMessage(trimmedLine))) {
        properties = false;
    } else if (properties && !head.isEmpty() && isErrorPropertiesBlock(trimmedLine)) {
        confirmed = true;
        depth = 1;
        properties = false;
        role = Role::frame;
    } else if (properties && isScriptProperty(trimmedLine)) {
        if (nestingChange(trimmedLine, false) > 0) depth = 1;
    } else if (trimmedLine == "{" || trimmedLine == "[") {
        value = trimmedLine;
        valueDepth = 1;
        return Role::other;
    } else if (saysNothing(trimmedLine)) {
        return Role::other;
    } else {
        takeText(trimmedLine);
        return Role::text;
    }
    if (!saysNothing(trimmedLine)) last = trimmedLine;
    return role;
}

// The newest report, by its first line. Once it stands, what the runtime writes under it (frames,
// "Emitted 'error' event on Socket instance at:", a native stack, a crash's own text, collapsed
// frames, properties) never takes its place: the next report does, or for a script error's stack,
// text after a blank line under it (a thrown value, or the program going on), read by the older
// rules.
void AgentStandardErrorTail::Reading::see(const QByteArray& trimmedLine, bool indented, Role role) {
    using ReportKind = Report::Kind;
    Report& r = report;
    const auto fold = [&r](const QByteArray& line) {
        if (r.message.isEmpty())
            r.message = line;
        else if (r.message.size() < capacity)
            r.message += ' ' + line;
    };
    if (r.kind == ReportKind::pythonTraceback || r.kind == ReportKind::pythonGroup) {
        // Its frames and their source lines are indented; the exception under them is not. An
        // exception group's traceback is boxed: each line begins with "|" and the traceback's own
        // indentation, the rules between its sub-exceptions with "+".
        QByteArray line = trimmedLine;
        bool inner = indented;
        const bool boxed = r.kind == ReportKind::pythonGroup &&
                           (trimmedLine.startsWith('|') || trimmedLine.startsWith('+')) &&
                           reportKind(trimmedLine) == ReportKind::none;
        if (boxed) {
            if (trimmedLine.startsWith('+')) {
                r.folding = false;
                return;
            }
            const QByteArrayView content = QByteArrayView(trimmedLine).sliced(1);
            inner = content.startsWith("  ");
            line = content.trimmed().toByteArray();
        }
        if (!r.confirmed) {
            if (line.isEmpty() || inner) return;
            r.confirmed = r.folding = true;
            fold(line);
            return;
        }
        // The message goes on over the lines under it, indented or not, but for the next traceback
        // right under it (a logged one) or a log record (one written at exit).
        if (r.folding && !line.isEmpty() && reportKind(line) != ReportKind::pythonTraceback &&
            !isPythonLogRecord(line) && !isPythonWarning(line) && !endsMessage(line)) {
            fold(line);
            return;
        }
        r.folding = false;
        // The sub-exceptions are the group's own: the group is the reason.
        if (boxed) return;
    }
    if (r.kind == ReportKind::rustPanic && r.folding) {
        // A Rust panic's message is the lines under "panicked at src/main.rs:2:5:", a value printed
        // over several lines among them, up to Rust's note, the backtrace or the next thread's panic.
        if (!trimmedLine.isEmpty() && !isRuntimeHint(trimmedLine) && !isBacktraceHeader(trimmedLine) &&
            reportKind(trimmedLine) != ReportKind::rustPanic && !endsMessage(trimmedLine)) {
            fold(trimmedLine);
            return;
        }
        r.folding = false;
    }
    switch (role) {
    case Role::blank:
        // A script error's message may have blank lines in it; its stack ends at one.
        if (r.kind == ReportKind::script && r.confirmed) r.closed = true;
        return;
    case Role::frame:
        if (r.kind == ReportKind::script) r.confirmed = true;
        r.folding = false;
        return;
    case Role::other:
        r.folding = false;
        return;
    case Role::text:
        break;
    }
    if (const QByteArray bracketed = bracketedErrorMessage(trimmedLine); !bracketed.isEmpty()) {
        r = {};
        r.kind = ReportKind::script;
        r.header = bracketed;
        r.confirmed = true;
    } else if (const ReportKind kind = reportKind(trimmedLine); kind != ReportKind::none) {
        r = {};
        r.kind = kind;
        r.header = trimmedLine;
        r.confirmed = kind == ReportKind::crash || kind == ReportKind::rustPanic;
        if (kind == ReportKind::script) r.message = trimmedLine;
        r.folding = kind == ReportKind::script || (kind == ReportKind::rustPanic && trimmedLine.endsWith(':'));
    } else if (r.confirmed && isRuntimeWarning(trimmedLine)) {
        r.folding = false;
    } else if (r.kind == ReportKind::script && r.closed) {
        r = {};
    } else if (r.folding && r.kind == ReportKind::script && !isScriptProperty(trimmedLine)) {
        // The message goes on up to its frames, or to Bun's properties under it.
        fold(trimmedLine);
    } else {
        r.folding = false;
    }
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
    closeErrorBox();
    if (value.isEmpty()) return;
    valueDepth = 0;
    takeText(std::exchange(value, {}).left(capacity));
}

// The text without its terminal escape sequences, each taken out whole wherever the writes split
// it: a control sequence (ESC [, its parameters and intermediates, its final byte: colours, cursor
// moves), a string (ESC ] up to BEL or ST, ESC and a backslash: an OSC 8 link's address, a window
// title; ESC P, X, ^ and _ alike) and the other escapes (ESC, maybe intermediates, a final byte).
// A byte that cannot go on a sequence ends it and stays text, and a line's end ends a string left
// open: a broken sequence costs at most the rest of its line. Those that edit the line, as a
// progress line or a spinner redrawn in place does, stay as marks for write(): a move to the first
// column (ESC [ G, what readline.cursorTo writes) as a carriage return, a clear of the line or of
// part of it (ESC [ K, ESC [ 1 K, ESC [ 2 K) as ESC and what it clears.
QByteArray AgentStandardErrorTail::withoutEscapes(QByteArrayView bytes) {
    QByteArray text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const char byte = bytes[i];
        const auto c = static_cast<unsigned char>(byte);
        const bool finalByte = c >= 0x30 && c <= 0x7E, intermediate = c >= 0x20 && c <= 0x2F;
        switch (escape_) {
        case Escape::none:
            if (c == 0x1B)
                escape_ = Escape::escape;
            else
                text += byte;
            break;
        case Escape::escape:
            if (c == '[') {
                escape_ = Escape::control;
                parameters_.clear();
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_')
                escape_ = Escape::string;
            else if (intermediate)
                escape_ = Escape::intermediate;
            else if (finalByte)
                escape_ = Escape::none;
            else if (c != 0x1B) {
                escape_ = Escape::none;
                continue; // the byte is text
            }
            break;
        case Escape::intermediate:
            if (intermediate) break;
            escape_ = Escape::none;
            if (finalByte) break;
            continue;
        case Escape::control:
            if (c >= 0x20 && c <= 0x3F) {
                if (parameters_.size() < 4) parameters_ += byte;
                break;
            }
            escape_ = Escape::none;
            if (c >= 0x40 && c <= 0x7E) {
                if (c == 'G' && (parameters_.isEmpty() || parameters_ == "1"))
                    text += '\r';
                else if (c == 'K' && (parameters_.isEmpty() || parameters_ == "0"))
                    text += QByteArray("\x1b") + clearToEnd;
                else if (c == 'K' && parameters_ == "1")
                    text += QByteArray("\x1b") + clearToStart;
                else if (c == 'K' && parameters_ == "2")
                    text += QByteArray("\x1b") + clearLine;
                break;
            }
            continue;
        case Escape::string:
            if (c == 0x07)
                escape_ = Escape::none;
            else if (c == 0x1B)
                escape_ = Escape::stringEscape;
            else if (c == '\n') {
                escape_ = Escape::none;
                continue;
            }
            break;
        case Escape::stringEscape:
            // ST ends the string; ESC and any other byte end it and begin another escape.
            escape_ = c == '\\' ? Escape::none : Escape::escape;
            if (c == '\\') break;
            continue;
        }
        ++i;
    }
    return text;
}

// A line is what a terminal shows of it: a carriage return takes the cursor back to the line's
// start, and the text written after it is the line anew (a frame over the frame before it, the
// error over the last frame); one with nothing after it ("\r\n") leaves the line as it was. A clear
// takes away what it covers of the line.
void AgentStandardErrorTail::append(const QByteArray& written) {
    byteCount_ += written.size();
    tail_.append(written);
    if (tail_.size() > capacity) tail_.remove(0, tail_.size() - capacity);

    const QByteArray bytes = withoutEscapes(written);
    const auto clear = [this] {
        partial_.clear();
        partialCutText_ = partialIndented_ = false;
    };
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype end = newline < 0 ? bytes.size() : newline;
        for (qsizetype at = start; at < end;) {
            qsizetype mark = at;
            while (mark < end && bytes[mark] != '\r' && bytes[mark] != '\x1b') ++mark;
            if (mark > at) write(QByteArrayView(bytes).sliced(at, mark - at));
            if (mark == end) break;
            if (bytes[mark] == '\r') {
                returned_ = true;
                at = mark + 1;
                continue;
            }
            // A clear's mark is whole in the bytes of one write.
            const char what = mark + 1 < end ? bytes[mark + 1] : clearToEnd;
            const bool atStart = returned_ || (partial_.isEmpty() && !partialIndented_);
            if (what == clearLine || (what == clearToEnd && returned_) || (what == clearToStart && !returned_)) {
                clear();
                // What is written next lands where the cursor is: past blanks, unless at the start.
                partialIndented_ = !atStart;
            }
            at = mark + 2;
        }
        if (newline < 0) break;
        reading_.take(partial_.trimmed(), partialCutText_, partialIndented_);
        clear();
        returned_ = false;
        start = newline + 1;
    }
}

void AgentStandardErrorTail::write(QByteArrayView piece) {
    if (returned_) {
        partial_.clear();
        partialCutText_ = partialIndented_ = false;
        returned_ = false;
    }
    if (partial_.isEmpty())
        while (!piece.isEmpty() && isAsciiBlank(piece.front())) {
            piece = piece.sliced(1);
            partialIndented_ = true;
        }
    if (const qsizetype room = capacity - partial_.size(); piece.size() > room) {
        const QByteArrayView left = piece.sliced(room);
        partialCutText_ =
            partialCutText_ || std::any_of(left.begin(), left.end(), [](char c) { return !isAsciiBlank(c); });
        piece = piece.first(room);
    }
    partial_.append(piece);
}

QString AgentStandardErrorTail::lastLine() const {
    // The line still being written counts as the last one, as it would in the whole text.
    Reading reading = reading_;
    reading.take(partial_.trimmed(), partialCutText_, partialIndented_);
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
