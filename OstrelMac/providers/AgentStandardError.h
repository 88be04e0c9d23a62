#pragma once
// What an agent child last wrote to its standard error. A child that ends before it has answered
// usually says why there (a refused option, a missing library, a broken configuration); the
// agent bridges keep the end of that stream and show its last line with the exit's message.
// Not thread-safe: its owner guards it.

#include <QByteArray>
#include <QString>

namespace ostrel {

class AgentStandardErrorTail {
public:
    static constexpr qsizetype capacity = 4096;

    void append(const QByteArray& written);
    // Every byte seen, also those no longer kept.
    qint64 byteCount() const { return byteCount_; }
    const QByteArray& bytes() const { return tail_; }
    // The reason to show: lastStandardErrorLine of everything written, however long and in
    // whatever pieces it came. A line is judged by its first `capacity` bytes of text, once its
    // terminal escape sequences are taken out.
    QString lastLine() const;

private:
    // What the lines so far say, read one whole line at a time: the reason never depends on
    // where a write ended or on what the tail still holds. An error report is found by its first
    // line (`report`); a text with none is read by the older rules (`head`, `last`).
    struct Reading {
        // What a line was to the older rules.
        enum class Role { blank, text, frame, other };
        // The newest error report, found by what its first line looks like.
        struct Report {
            enum class Kind { none, script, crash, rustPanic, pythonTraceback, pythonGroup };
            Kind kind = Kind::none;
            QByteArray header;
            QByteArray message;     // the header and the lines its message goes on over; for a Rust
                                    // panic or a Python traceback or group the lines under the header
            bool confirmed = false; // it is the reason: a frame or Bun's inspection of the error
                                    // under a script error's header, a traceback's exception, or a
                                    // crash or panic from its header on
            bool folding = false;   // the message may go on over the next line
            bool closed = false;    // a blank line under a script error's stack
            const QByteArray& reason() const { return message.isEmpty() ? header : message; }
        };
        Report report;
        QByteArray last;         // the last non-blank line, trimmed, but for hints and version lines
        QByteArray head;         // the message of the newest error report (a stack's, a runtime's)
        bool confirmed = false;  // a stack or a runtime's version line since head: the reason is head
        bool rustStack = false;  // "stack backtrace:" since head
        bool properties = false; // the lines right after head may be its properties (Bun's)
        int depth = 0;           // open braces and brackets of an error's properties
        // A command-line program's usage or anyhow's "Caused by:", over the indented lines under it.
        enum class Block { none, usage, causes };
        Block block = Block::none;
        QByteArray value; // a thrown value written over several lines, folded onto one
        int valueDepth = 0;
        bool npmReported = false; // npm's report of its failure has given its reason
        bool errorBox = false;    // inside a box titled Error
        QByteArray boxText;       // the text in it so far, its lines folded onto one
        // `cut`: only the line's first `capacity` bytes are there; `indented`: blanks came before them.
        void take(const QByteArray& trimmedLine, bool cut, bool indented);
        Role takeByOlderRules(const QByteArray& trimmedLine, bool cut, bool indented);
        void takeText(const QByteArray& trimmedLine);
        void see(const QByteArray& trimmedLine, bool indented, Role role);
        static Report::Kind reportKind(const QByteArray& trimmedLine);
        void finish();
        void closeErrorBox();
        const QByteArray& reason() const {
            if (report.confirmed) return report.reason();
            return confirmed ? head : last;
        }
    };

    // Where the bytes so far leave a terminal escape sequence (colours, links, cursor moves),
    // which a write may end in the middle of.
    enum class Escape {
        none,
        escape,       // ESC
        intermediate, // ESC and bytes 0x20-0x2F before the final byte
        control,      // ESC [ and its parameters and intermediates (CSI)
        string,       // ESC ] (OSC), ESC P, ESC X, ESC ^ or ESC _, up to BEL or ESC backslash
        stringEscape, // ESC inside a string
    };
    // What withoutEscapes leaves of the sequences that edit the line: a carriage return for a move
    // to the first column, and ESC with one of these for a clear.
    static constexpr char clearToEnd = 'K', clearToStart = '1', clearLine = '2';
    QByteArray withoutEscapes(QByteArrayView bytes);
    // Text of the line being written, after the cursor's place on it.
    void write(QByteArrayView text);

    qint64 byteCount_ = 0;
    QByteArray tail_; // the last `capacity` bytes, as written
    Escape escape_ = Escape::none;
    QByteArray parameters_; // a control sequence's parameter bytes so far (a few are enough)
    Reading reading_;
    QByteArray partial_;           // the line still being written, from its first non-blank byte on
    bool partialCutText_ = false;  // partial_ reached `capacity` and more than blanks were left out
    bool partialIndented_ = false; // blanks came before partial_
    // A carriage return: the cursor is at the line's start, and the next text is the line anew.
    bool returned_ = false;
};

// The reason a child gives on its standard error, trimmed to 300 characters, with what looks like a
// key or token replaced by "[redacted]": a JWT whole, and a run of the base64 alphabets long enough to
// be a key, counted across its "+", "/", "-", "_" and "=" padding, however its letters read. An
// upper-case identifier (ERR_PARSE_ARGS_INVALID_OPTION_VALUE) is none, nor is a name where an error's
// name stands (the line's start, after a module path, a name or "error:", before ":") shaped as one:
// an error class's, acronyms and digits included (OAuth2AuthorizationCodeExpiredError), or a code in
// small letters (card_decline_rate_limit_exceeded). A path of plain folder names is judged by its parts.
// Empty when there is none. Terminal escape sequences
// (colours, OSC 8 links) are taken out whole before a line is read, and a line is what a terminal
// shows of it: a progress line or spinner redrawn after carriage returns and clears leaves only what
// was written after the last return, so it reads as the user saw it. It is
// the first line of the newest error report, known by its look: a script error's name and message
// ("TypeError: ...", "Error [ERR_...]: ...", "Uncaught ...", "error: ...", "fatal: ...") with a
// stack frame or Bun's inspection of the error ("DOMException {") under it, V8's "FATAL ERROR:
// ...", Bun's "panic(main thread): ...", Go's "panic: ..." and "fatal error: ...", Node's unsettled
// top-level await, a Rust panic's message, a Python traceback's or exception group's exception. A
// message over several lines (indented, or a pretty-printed value) is folded onto one, up to its
// frames or properties. What the runtime writes under the report (frames, properties, causes,
// sub-exceptions, an unhandled 'error' event's frames, a native stack, a goroutine trace, a crash's
// own text, a warning, a line logged at exit) never takes its place; the next report does, and so
// does text after a blank line under a script error's stack. A line of punctuation alone (a caret, a rule, a closing
// bracket, a rule or box of box-drawing characters) is never the reason nor part of one, nor is a line framed by
// box-drawing characters on both sides (the text in a box: a banner, an update notice, a list of checks, a panel's
// titled edge), and a run of one character is not taken for a key. A character above U+FFFF (an emoji) is kept whole.
// A box titled Error (rich's, around typer's and click's errors) is the exception: its text is the line.
//
// A command-line program that refuses its arguments gives its error's line: what it writes under
// it (clap's tips and "For more information, try '--help'.", a usage such as Go's flag package's
// "Usage of ...:" and the flags under it, cobra's "Usage:" with its sections, "Flags:" and the rest,
// anyhow's "Caused by:" and its causes) is not the reason. npm's report of its own failure gives
// its first line that says why, not the error's properties, how to go on or the pointer to the log.
//
// A text without such a report is read as before: the last non-blank line, or when the text ends
// in an error's report, the error's own message: the line before "stack backtrace:" and its frames
// (a Rust program with RUST_BACKTRACE set) or before Rust's note on it, or the message of an
// uncaught JavaScript error under its source excerpt, with its frames, its properties (causes and
// inner errors among them) and the runtime's hint and version line after it (Node, Bun). Bun
// writes each cause as an error of its own after the error: the newest of them with a message is
// the reason. A thrown value that is not an error and spans lines is the reason folded onto one
// line.
QString lastStandardErrorLine(const QByteArray& tail);

// An exit's message as the user reads it: the message, then the child's own reason, if any.
QString withExitReason(const QString& message, const QString& reason);

} // namespace ostrel
