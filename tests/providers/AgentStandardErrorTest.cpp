// The reason an agent child gives on its standard error: the line shown with its exit, read from
// Rust backtraces and from what Node, Bun, Python and Go write when a program dies, recorded from the
// real runtimes (fixtures/agent-stderr, made by record-agent-stderr.sh), in every write size.

#include "providers/AgentStandardError.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <random>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// The tail reads the same reason whatever sizes the child's writes came in.
void expectReasonInEveryWriteSize(const QByteArray& text, const QString& reason, const QString& name) {
    ASSERT_EQ(lastStandardErrorLine(text).toStdString(), reason.toStdString()) << name.toStdString();
    for (const qsizetype size :
         {qsizetype(1), qsizetype(7), qsizetype(112), qsizetype(148), qsizetype(4096), text.size()}) {
        AgentStandardErrorTail tail;
        for (qsizetype at = 0; at < text.size(); at += size) tail.append(text.mid(at, size));
        EXPECT_EQ(tail.byteCount(), text.size());
        EXPECT_EQ(tail.bytes(), text.right(AgentStandardErrorTail::capacity));
        EXPECT_EQ(tail.lastLine().toStdString(), reason.toStdString())
            << name.toStdString() << ", in writes of " << size << " bytes";
    }
}

} // namespace

TEST(AgentStandardError, TheReasonIsTheLastLineBeforeAnyBacktrace) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"first\n  last line \n\n", "last line"},
        {"", ""},
        {"Error: failed to load config.toml\n\nStack backtrace:\n   0: <unknown>\n   8: <unknown>\n",
         "Error: failed to load config.toml"},
        {"thread 'main' panicked at src/main.rs:2:5:\nboom\nstack backtrace:\n   0: rust_begin_unwind\n"
         "             at /rustc/library/std/src/panicking.rs:597:5\nnote: Some details are omitted, run with "
         "`RUST_BACKTRACE=full` for a verbose backtrace.\n",
         "boom"},
        // Something written after the backtrace, or numbered lines without one, are the reason.
        {"Stack backtrace:\n   0: <unknown>\nError: second attempt failed\n", "Error: second attempt failed"},
        {"1: read\n2: parse\n", "2: parse"},
        // Prose that looks like an error's properties or a source excerpt stays the reason.
        {"Error: bad usage\nhint: try --help\n", "hint: try --help"},
        {"thread 'main' panicked at src/main.rs:2:5:\nerror: invalid config\nstack backtrace:\n   0: main\n",
         "error: invalid config"},
        {"copied:\n12 | rows\n", "12 | rows"},
        // A value over several lines is one line.
        {"{\n  \"error\": \"bad key\",\n  \"retry\": [\n    1\n  ]\n}\n",
         "{ \"error\": \"bad key\", \"retry\": [ 1 ] }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastStandardErrorLine(c.text), c.reason) << c.text;
        AgentStandardErrorTail tail;
        tail.append(c.text);
        EXPECT_EQ(tail.lastLine(), c.reason) << c.text;
    }

    // A symbolised backtrace longer than the kept tail, written in pieces.
    AgentStandardErrorTail tail;
    tail.append("Error: failed to load config.toml\n\nStack back");
    tail.append("trace:\n");
    for (int i = 0; i < 100; ++i)
        tail.append(QByteArray("  ") + QByteArray::number(i) +
                    ": codex_core::config::load_with_overrides\n"
                    "             at ./core/src/config.rs:" +
                    QByteArray::number(i) + ":9\n");
    EXPECT_GT(tail.byteCount(), AgentStandardErrorTail::capacity);
    EXPECT_EQ(tail.lastLine(), "Error: failed to load config.toml");
}

TEST(AgentStandardError, TheReasonSurvivesAnyLengthAndAnyWriteSize) {
    const auto backtrace = [](int frames, const QByteArray& eol = "\n") {
        QByteArray text = "stack backtrace:" + eol;
        for (int i = 0; i < frames; ++i)
            text += "  " + QByteArray::number(i) + ": codex_core::config::load_with_overrides" + eol +
                    "             at ./core/src/config.rs:" + QByteArray::number(i) + ":9" + eol;
        return text + "note: Some details are omitted, run with `RUST_BACKTRACE=full` for a verbose backtrace." + eol;
    };
    // What Node and Bun write for an uncaught error: the message, its "at" frames, maybe the
    // error's own properties, and the runtime's version.
    const auto scriptStack = [](const QByteArray& message, const QByteArray& indent, const QByteArray& footer,
                                const QByteArray& properties = {}, const QByteArray& eol = "\n") {
        QByteArray text = "/usr/lib/node_modules/agent/cli.js:12" + eol + "    throw new Error(reason);" + eol +
                          "    ^" + eol + eol + message + eol;
        for (int i = 0; i < 300; ++i)
            text +=
                indent + "at readSession (/usr/lib/node_modules/agent/cli.js:" + QByteArray::number(i) + ":11)" + eol;
        text += indent + "at node:internal/main/run_main_module:28:49";
        if (!properties.isEmpty()) text += " {" + eol + properties + "}";
        return text + eol + eol + footer + eol;
    };
    const QByteArray node = "Node.js v22.11.0", bun = "Bun v1.2.19 (Linux x64 baseline)";
    QByteArray bigValue = "{\n", foldedBigValue = "{";
    for (int i = 0; i < 1000; ++i) {
        bigValue += "  key" + QByteArray::number(i) + ": 'value',\n";
        foldedBigValue += " key" + QByteArray::number(i) + ": 'value',";
    }
    bigValue += "}";
    QByteArray longLine;
    for (int i = 0; i < 1500; ++i) longLine += "word" + QByteArray::number(i) + " ";
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"a 300-frame backtrace", "Error: failed to load config.toml\n\n" + backtrace(300),
         "Error: failed to load config.toml"},
        {"its last line unended", "Error: failed to load config.toml\n" + backtrace(300).chopped(1),
         "Error: failed to load config.toml"},
        {"with CRLF", "Error: bad flag\r\n" + backtrace(300, "\r\n"), "Error: bad flag"},
        {"a message after it", "Error: first\n" + backtrace(300) + "Error: second attempt failed\n",
         "Error: second attempt failed"},
        {"the newest of two", "Error: first\n" + backtrace(50) + "Error: second\n" + backtrace(300), "Error: second"},
        {"a reason longer than the tail", longLine + "\n" + backtrace(300),
         QString::fromLatin1(longLine.trimmed().left(300))},
        {"no backtrace", QByteArray("plain\n").repeated(2000) + "the end\n", "the end"},
        {"frames without a header", backtrace(300).sliced(17),
         QString::fromLatin1(backtrace(300).trimmed().split('\n').last())},
        {"a Node stack", scriptStack("Error: the session file is unreadable", "    ", node),
         "Error: the session file is unreadable"},
        {"a Node stack with CRLF", scriptStack("TypeError: bad model", "    ", node, {}, "\r\n"),
         "TypeError: bad model"},
        {"a Node error's properties",
         scriptStack("Error: ENOENT: no such file or directory, open 'config.json'", "    ", node,
                     "  errno: -2,\n  code: 'ENOENT',\n  syscall: 'open',\n  path: 'config.json'\n"),
         "Error: ENOENT: no such file or directory, open 'config.json'"},
        {"a Node error's cause",
         scriptStack("Error: outer", "    ", node,
                     "  [cause]: Error: inner\n      at open (/app/a.js:2:5) {\n"
                     "    code: 'EACCES'\n  }\n"),
         "Error: outer"},
        {"a Bun stack", scriptStack("error: the model is not available", "      ", bun),
         "error: the model is not available"},
        {"a message after a Node stack", scriptStack("Error: first", "    ", node) + "Error: second\n",
         "Error: second"},
        {"a version line alone", "oops\n\n" + node + "\n", "oops"},
        {"a thrown value longer than the tail", bigValue + "\n\n" + node + "\n",
         QString::fromLatin1(foldedBigValue.left(300))},
        {"a value left open", bigValue.chopped(2), QString::fromLatin1(foldedBigValue.left(300))},
        {"a message that begins with \"at\"", "Error: bad usage\nat least one model is required\n",
         "at least one model is required"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// A report is found by its first line: what follows it, but for the lines its message goes on
// over, is never the reason. Texts as the runtimes wrote them (Python 3.11, Node 20, Bun 1.2).
TEST(AgentStandardError, TheReasonIsTheHeaderOfTheNewestReport) {
    QByteArray longMessage = "Error: the configuration is invalid:\n", foldedLongMessage = longMessage.trimmed();
    for (int i = 0; i < 100; ++i) {
        longMessage += "  field" + QByteArray::number(i) + ": required\n";
        foldedLongMessage += " field" + QByteArray::number(i) + ": required";
    }
    longMessage += "    at load (/opt/agent/agent.js:3:9)\n";
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"a Python traceback and its cause",
         "Traceback (most recent call last):\n"
         "  File \"/opt/agent/agent.py\", line 4, in load\n"
         "    return json.loads(\"{\")\n"
         "           ^^^^^^^^^^^^^^^\n"
         "json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"
         "\n"
         "The above exception was the direct cause of the following exception:\n"
         "\n"
         "Traceback (most recent call last):\n"
         "  File \"/opt/agent/agent.py\", line 7, in <module>\n"
         "    load()\n"
         "  File \"/opt/agent/agent.py\", line 6, in load\n"
         "    raise RuntimeError(\"the settings file is not valid JSON:\\nline 1\") from error\n"
         "RuntimeError: the settings file is not valid JSON:\n"
         "line 1\n",
         "RuntimeError: the settings file is not valid JSON: line 1"},
        {"a logged Python traceback, then the one that ends the program",
         "ERROR:root:the model is not set\n"
         "Traceback (most recent call last):\n"
         "  File \"/opt/agent/agent.py\", line 5, in <module>\n"
         "    {}[\"model\"]\n"
         "    ~~^^^^^^^^^\n"
         "KeyError: 'model'\n"
         "Traceback (most recent call last):\n"
         "  File \"/opt/agent/agent.py\", line 8, in <module>\n"
         "    raise MissingModel(\"the agent cannot start without a model\")\n"
         "MissingModel: the agent cannot start without a model\n",
         "MissingModel: the agent cannot start without a model"},
        {"a Python exception that looks like a property",
         "Traceback (most recent call last):\n  File \"<string>\", line 1, in <module>\nKeyError: 'model'\n",
         "KeyError: 'model'"},
        {"a Rust panic's message over two lines",
         "thread 'main' panicked at src/main.rs:4:5:\nthe configuration is invalid:\nmodel is missing\n"
         "note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace\n",
         "the configuration is invalid: model is missing"},
        {"a second thread's panic (Rust 1.95)",
         "\nthread 'session' (29683) panicked at src/main.rs:3:68:\nthe session closed\n"
         "note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace\n"
         "\nthread 'session' (29684) panicked at src/main.rs:5:68:\nthe channel is gone:\nno reader\n",
         "the channel is gone: no reader"},
        {"a message as long as the reason allows", longMessage, QString::fromLatin1(foldedLongMessage.left(300))},
        {"a line right under a stack",
         "Error: the session expired\n    at refresh (/opt/agent/agent.js:3:9)\nreconnecting\n",
         "Error: the session expired"},
        // What follows a stack after a blank line, or the source line above the error that ends the
        // program, begins something new.
        {"a line after a blank under a stack",
         "Error: the session expired\n    at refresh (/opt/agent/agent.js:3:9)\n\nreconnecting\n", "reconnecting"},
        {"a string thrown after a logged error (Node)",
         "Error: the cache is stale\n"
         "    at file:///opt/agent/agent.mjs:1:15\n"
         "    at async asyncRunEntryPointWithESMLoader (node:internal/modules/run_main:117:5)\n"
         "\n"
         "node:internal/modules/run_main:123\n"
         "    triggerUncaughtException(\n"
         "    ^\n"
         "the agent needs a signed-in account\n"
         "(Use `node --trace-uncaught ...` to show where the exception was thrown)\n"
         "\n"
         "Node.js v20.20.2\n",
         "the agent needs a signed-in account"},
        {"an object thrown after a logged error (Bun)",
         "1 | console.error(new Error(\"the cache is stale\"));\n"
         "                      ^\n"
         "error: the cache is stale\n"
         "      at /opt/agent/agent.mjs:1:19\n"
         "      at loadAndEvaluateModule (2:1)\n"
         "\n"
         "error\n"
         "{\n"
         "  status: 401,\n"
         "}\n"
         "\n"
         "Bun v1.2.23 (Linux x64)\n",
         "{ status: 401, }"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// What Node 20 and 22 and Bun 1.2 and 1.5 (also as `bun build --compile` programs), Python 3.11 and
// Go 1.19 wrote when the programs of fixtures/agent-stderr/programs died, and Rust programs' panics
// with and without their backtrace: the user reads the error's own message. Node
// writes causes and inner errors inside the error's properties, and the reason is the error
// thrown; Bun writes each cause as an error of its own after it, and the reason is the newest
// with a message.
TEST(AgentStandardError, TheReasonOfARealScriptRuntimeIsTheErrorsOwnMessage) {
    const QString unreachable = QStringLiteral("Unable to connect. Is the computer able to access the url?");
    const QString outOfRange =
        QStringLiteral("The value of \"timeout\" is out of range. It must be an unsigned integer. Received -5");
    const QString missing =
        QStringLiteral("ENOENT: no such file or directory, open '/nonexistent/agent/settings.json'");
    // A row holds for the runtimes whose label starts with its own; the longest such row wins.
    const struct Recorded {
        const char* runtime;
        const char* program;
        QString reason;
    } recorded[] = {
        {"node", "aggregate", "AggregateError: All promises were rejected"},
        {"bun", "aggregate", "error: second mirror is unreachable"},
        {"node", "cause-aggregate", "Error: no backend answered"},
        {"bun", "cause-aggregate", "error: no backend answered"},
        {"node", "cause-nested", "Error: the session could not be loaded"},
        {"bun", "cause-nested", "SyntaxError: JSON Parse error: Expected '}'"},
        {"node", "coded", "RangeError [ERR_OUT_OF_RANGE]: " + outOfRange},
        {"bun", "coded", "RangeError: " + outOfRange},
        {"node", "fetch-refused", "TypeError: fetch failed"},
        {"bun1.2", "fetch-refused", "error: " + unreachable},
        {"bun1.5", "fetch-refused", "TypeError: ECONNREFUSED: " + unreachable},
        {"node", "fetch-wrapped", "Error: the session could not be opened"},
        {"bun1.2", "fetch-wrapped", "error: " + unreachable},
        {"bun1.5", "fetch-wrapped", "TypeError: ECONNREFUSED: " + unreachable},
        {"", "logged-then-thrown", "RangeError: the context window is too small for this prompt"},
        {"node", "missing-file", "Error: " + missing},
        {"bun", "missing-file", missing},
        {"node", "missing-module",
         "Error [ERR_MODULE_NOT_FOUND]: Cannot find package 'agent-transport-client' imported from "
         "/opt/agent/agent.mjs"},
        {"bun", "missing-module", "error: Cannot find package 'agent-transport-client' from '/opt/agent/agent.mjs'"},
        {"node", "properties", "Error: the model quota is used up"},
        {"bun", "properties", "error: the model quota is used up"},
        {"node", "rejected-string",
         "UnhandledPromiseRejection: This error originated either by throwing inside of an async function without a "
         "catch block, or by rejecting a promise which was not handled with .catch(). The promise rejected with the "
         "reason \"the token has expired\"."},
        {"bun", "rejected-string", "the token has expired"},
        {"node", "throw-object",
         "{ status: 401, reason: 'the agent needs a signed-in account', details: { hint: 'run login first', retry: "
         "false, scopes: [ 'read', 'write' ] } }"},
        {"bun", "throw-object",
         "{ status: 401, reason: \"the agent needs a signed-in account\", details: { hint: \"run login first\", "
         "retry: false, scopes: [ \"read\", \"write\" ], }, }"},
        {"node", "syntax-error", "SyntaxError: Unexpected end of input"},
        {"bun", "syntax-error", "error: Expected identifier but found end of file"},
        {"", "throw-string", "the agent needs a signed-in account"},
        {"rust", "panic", "the configuration file is missing"},
        // The header of the newest report, past what the runtime writes after it: the socket's
        // 'error' event and its frames, a native stack, a crash report, collapsed frames.
        {"node20", "socket-refused", "Error: connect ECONNREFUSED 127.0.0.1:39557"},
        {"node22", "socket-refused", "Error: connect ECONNREFUSED 127.0.0.1:36969"},
        {"bun1.2", "socket-refused", "error: connect ECONNREFUSED 127.0.0.1:38129"},
        {"bun1.2-compiled", "socket-refused", "error: connect ECONNREFUSED 127.0.0.1:32949"},
        {"node", "worker-error", "Error: the index worker could not start: the cache folder is read-only"},
        {"bun", "worker-error", "error: the index worker could not start: the cache folder is read-only"},
        {"node", "heap-limit", "FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory"},
        {"bun", "crash", "panic(main thread): Segmentation fault at address 0x0"},
        {"node", "collapsed-frames", "Error: the session tree is too deep to walk"},
        {"bun", "collapsed-frames", "error: the session tree is too deep to walk"},
        // A message over several lines is the header with the lines it goes on over, up to the
        // properties.
        {"node", "require-missing", "Error: Cannot find module './transport.js' Require stack: - /opt/agent/agent.cjs"},
        {"bun", "require-missing", "error: Cannot find module './transport.js' from '/opt/agent/agent.cjs'"},
        {"node", "multiline-message", "Error: the configuration is invalid: model: required timeout: must be a number"},
        {"bun", "multiline-message", "error: the configuration is invalid: model: required timeout: must be a number"},
        {"node", "assert-equal", "AssertionError [ERR_ASSERTION]: Expected values to be strictly equal: 404 !== 200"},
        {"bun", "assert-equal", "AssertionError: Expected values to be strictly equal: 404 !== 200"},
        // A header with no frame under it, over what the runtime writes under it: Bun's DOMException
        // property block, Go's goroutine trace, Python's boxed exception group, Node's source line.
        {"node", "fetch-timeout", "DOMException [TimeoutError]: The operation was aborted due to timeout"},
        {"bun", "fetch-timeout", "TimeoutError: The operation timed out."},
        {"node", "throw-domexception", "DOMException [AbortError]: the session request was cancelled"},
        {"bun", "throw-domexception", "AbortError: the session request was cancelled"},
        {"node22", "unsettled-await", "Warning: Detected unsettled top-level await at file:///opt/agent/agent.mjs:4"},
        {"go", "panic", "panic: the configuration file is missing"},
        {"go", "panic-error", "panic: open /nonexistent/agent/settings.json: no such file or directory"},
        {"go", "nil-dereference", "panic: runtime error: invalid memory address or nil pointer dereference"},
        {"go", "goroutine-panic", "panic: the session watcher lost its connection"},
        {"go", "repanic", "panic: the agent cannot start: the session file is unreadable"},
        {"go", "deadlock", "fatal error: all goroutines are asleep - deadlock!"},
        {"python", "exception-group", "ExceptionGroup: unhandled errors in a TaskGroup (2 sub-exceptions)"},
        // A message's own continuation lines are folded; a line written at exit, or a warning after
        // a logged error, is not the message.
        {"python", "indented-message",
         "RuntimeError: the configuration is invalid: model: required timeout: must be a number"},
        {"python", "atexit-after-traceback", "ConnectionError: the backend closed the connection"},
        {"rust", "pretty-panic",
         "the configuration is invalid: Config { model: None, timeout: -5, scopes: [ \"read\", \"write\", ], }"},
        {"node", "logged-then-warning", "Error: the session store is locked by another agent"},
        {"bun", "logged-then-warning", "error: the session store is locked by another agent"},
        {"python", "warning-after-traceback", "ConnectionError: the backend closed the connection"},
        // A character above U+FFFF is kept whole; a rule or a box drawn at exit is never the reason.
        {"node", "emoji-error", "Error: 💥💥"},
        {"bun", "emoji-error", "error: 💥💥"},
        {"", "emoji-string", "🔥"},
        {"node", "box-after-logged-error", "Error: the agent cannot reach its backend"},
        {"bun", "box-after-logged-error", "error: the agent cannot reach its backend"},
        {"", "box-after-thrown-string", "the agent needs a signed-in account"},
        {"python", "rule-after-traceback", "ConnectionError: the backend closed the connection"},
        // A command-line program's refusal: its error, over the usage, tips, help pointer and
        // causes written under it (Go's flag package, clap's and anyhow's forms).
        {"go", "unknown-flag", "flag provided but not defined: -modle"},
        {"rust", "clap-unknown-argument", "error: unexpected argument '--modle' found"},
        {"rust", "anyhow-causes", "Error: the agent could not start"},
        // Colour and links, as a shell that exports FORCE_COLOR has the runtimes write them (Node's
        // frames and inspected values, Bun's whole report, a program's own codes, Python 3.13's
        // traceback as a program writes it, clap's and cargo's coloured forms): the text they wrap.
        {"node", "colour-error", "Error: the model name is not known: gpt-x"},
        {"bun", "colour-error", "error: the model name is not known: gpt-x"},
        {"node", "colour-thrown-object",
         "{ status: 401, reason: 'the agent needs a signed-in account', scopes: [ 'read' ] }"},
        {"bun", "colour-thrown-object",
         "{ status: 401, reason: \"the agent needs a signed-in account\", scopes: [ \"read\" ], }"},
        {"", "colour-logged-then-thrown", "RangeError: the context window is too small for this prompt"},
        {"node", "hyperlink-message", "Error: the agent needs a signed-in account: run agent login (help)"},
        {"bun", "hyperlink-message", "error: the agent needs a signed-in account: run agent login (help)"},
        {"go", "colour-log", "ERRO the backend refused the session status=401"},
        {"python", "colour-traceback", "ValueError: the model name is not known: gpt-x"},
        {"python", "colour-log-then-traceback", "ConnectionError: the backend closed the connection"},
        {"rust", "clap-coloured", "error: unexpected argument '--modle' found"},
        {"rust", "anyhow-coloured", "error: the agent could not start"},
        // A box with text in it, before or after the error (a banner, a list of checks, a hint, an
        // update notice, a titled panel), is never the reason.
        {"node", "update-notice-after-error", "Error: the agent cannot reach its backend"},
        {"bun", "update-notice-after-error", "error: the agent cannot reach its backend"},
        {"node", "status-box-after-logged-error", "Error: the agent cannot reach its backend"},
        {"bun", "status-box-after-logged-error", "error: the agent cannot reach its backend"},
        {"", "box-after-error-line", "agent: the backend refused the session (401)"},
        {"", "box-before-thrown-string", "the agent needs a signed-in account"},
        {"go", "box-after-error", "Error: the agent cannot reach its backend"},
        {"python", "panel-after-traceback", "ConnectionError: the backend closed the connection"},
        // A long error code is no secret.
        {"node", "parse-args-invalid-value",
         "TypeError [ERR_PARSE_ARGS_INVALID_OPTION_VALUE]: Option '--timeout <value>' argument missing"},
        {"bun", "parse-args-invalid-value", "TypeError: Option '--timeout <value>' argument missing"},
        // A line as a terminal shows it: a progress line or spinner written over after a carriage
        // return and a clear, the error on the same line (also a runtime's report begun there).
        {"node", "progress-then-error", "error: the checksum of the model does not match"},
        {"bun", "progress-then-error", "error: the checksum of the model does not match"},
        {"go", "progress-then-error",
         "error: card_decline_rate_limit_exceeded: the card was declined too many times, try again in an hour"},
        {"node", "spinner-then-thrown-error", "Error: the backend did not answer within 30 seconds"},
        {"bun", "spinner-then-thrown-error", "error: the backend did not answer within 30 seconds"},
        {"", "readline-progress-then-error", "error: the workspace folder is not readable"},
        {"python", "progress-then-error-line", "error: the checksum of the model does not match"},
        {"python", "tqdm-then-traceback", "ConnectionError: the download of the model was interrupted"},
        // An error's name or code of words joined is no secret; a JWT is one, whole.
        {"", "error-name-in-words",
         "ProvisionedThroughputExceededException: the model's provisioned throughput is used up"},
        {"python", "error-name-in-words",
         "InsufficientQuotaForRequestedModelError: insufficient_quota_for_requested_model: the plan has no quota left"},
        {"node", "jwt-in-error", "Error: the backend refused the session token [redacted]"},
        {"bun", "jwt-in-error", "error: the backend refused the session token [redacted]"},
        // A key in standard base64 beside an error's name is taken whole, however its letters read,
        // and an error's name with an acronym and a digit in it is shown.
        {"", "secret-key-in-error",
         "InvalidSignatureException: the request was signed with the secret access key [redacted] and refused"},
        {"", "base64-key-in-error",
         "SignatureVerificationFailedError: the webhook payload does not match the signing key [redacted]"},
        {"", "syllable-key-in-error", "AccessDeniedException: the access key [redacted] is not allowed here"},
        {"", "acronym-error-name",
         "OAuth2AuthorizationCodeExpiredError: the authorization code has expired, sign in again"},
        {"python", "acronym-error-name",
         "OAuth2ClientCredentialsRejectedError: the client credentials were rejected by the token endpoint"},
        // Cobra's usage, npm's pointer to its log, click's usage and help pointer, and rich's box
        // titled Error around typer's error.
        {"go", "cobra-unknown-flag", "Error: unknown flag: --modle"},
        {"go", "cobra-root-unknown-flag", "Error: unknown flag: --modle"},
        {"node", "npm-missing-script", "npm error Missing script: \"nope\""},
        {"node", "npm-missing-package",
         "npm error enoent Could not read package.json: Error: ENOENT: no such file or directory, open "
         "'/opt/agent/package.json'"},
        {"python", "click-unknown-option", "Error: No such option: --modle Did you mean --model?"},
        {"python", "typer-rich-unknown-option", "No such option: --modle Did you mean --model?"},
    };
    const QDir fixtures(QStringLiteral(OSTREL_AGENT_STDERR_FIXTURES));
    QSet<const Recorded*> used;
    QSet<QString> runtimes;
    for (const QString& runtime : fixtures.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (runtime == u"programs") continue;
        runtimes.insert(runtime.section(u'-', 0, 0));
        for (const QString& file : QDir(fixtures.filePath(runtime)).entryList({"*.txt"}, QDir::Files)) {
            const QString program = file.chopped(4);
            const Recorded* row = nullptr;
            for (const Recorded& r : recorded)
                if (program == QLatin1String(r.program) && runtime.startsWith(QLatin1String(r.runtime)) &&
                    (!row || qstrlen(r.runtime) > qstrlen(row->runtime)))
                    row = &r;
            const QString name = runtime + u'/' + file;
            if (!row) {
                ADD_FAILURE() << "no reason for " << name.toStdString();
                continue;
            }
            used.insert(row);
            QFile recording(fixtures.filePath(name));
            ASSERT_TRUE(recording.open(QIODevice::ReadOnly)) << name.toStdString();
            expectReasonInEveryWriteSize(recording.readAll(), row->reason, name);
        }
    }
    EXPECT_EQ(runtimes, (QSet<QString>{"node20", "node22", "bun1.2", "bun1.5", "rust", "python3.11", "go1.19"}));
    for (const Recorded& r : recorded) EXPECT_TRUE(used.contains(&r)) << r.runtime << " " << r.program;
}

// A line that only marks a place or closes something (a caret, a rule, a closing bracket) never
// says why; a run of one character is no secret, whatever the redaction takes.
TEST(AgentStandardError, PunctuationIsNeverTheReasonAndARunOfOneCharacterIsNoSecret) {
    const QByteArray dashes(40, '-');
    QByteArray longValue = "thread 'main' panicked at src/main.rs:1:1:\nConfig {\n", foldedLongValue = "Config {";
    for (int i = 0; i < 60; ++i) {
        longValue += "    field" + QByteArray::number(i) + ": " + QByteArray::number(i) + ",\n";
        foldedLongValue += " field" + QByteArray::number(i) + ": " + QByteArray::number(i) + ",";
    }
    longValue += "}\n";
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"a caret", "the agent cannot start\n   ^^^\n", "the agent cannot start"},
        {"a closing bracket", "the agent cannot start\n}\n\n", "the agent cannot start"},
        {"closing brackets", "the agent cannot start\n  ]),\n", "the agent cannot start"},
        {"a rule", "the agent cannot start\n" + dashes + "\n", "the agent cannot start"},
        {"a boxed rule", "the agent cannot start\n  +" + dashes + "\n", "the agent cannot start"},
        {"nothing but punctuation", "^\n}\n" + dashes + "\n", ""},
        {"a rule in a line", "first " + dashes + " second\n", "first " + QString::fromLatin1(dashes) + " second"},
        {"a row of zeros", "checksum " + QByteArray(40, '0') + "\n", "checksum " + QString(40, u'0')},
        {"a key", "the key sk-abcdefgh12345678 was refused\n", "the key [redacted] was refused"},
        {"a token", "token " + QByteArray(39, 'a') + "b refused\n", "token [redacted] refused"},
        {"a bearer", "sent Authorization: Bearer abc.def\n", "sent Authorization: [redacted]"},
        {"a rule and a token", dashes + " " + QByteArray(20, 'x') + QByteArray(20, 'y') + "\n",
         QString::fromLatin1(dashes) + " [redacted]"},
        {"a pretty-printed panic longer than the reason", longValue, QString::fromLatin1(foldedLongValue.left(300))},
        // Box-drawing, block and geometric-shape characters draw; pictographs and letters of any
        // script speak.
        {"a rule of box-drawing characters", "the agent cannot start\n════════\n━━━━━━━━\n", "the agent cannot start"},
        {"a box", "the agent cannot start\n╭──────╮\n│      │\n╰──────╯\n", "the agent cannot start"},
        {"a bar of blocks and bullets", "the agent cannot start\n▇▇▇▇░░░░ ●●○\n", "the agent cannot start"},
        {"a rule under a Rust panic", "thread 'main' panicked at src/main.rs:2:5:\nboom\n══════\n=====\n", "boom"},
        {"a rule under a Python traceback",
         "Traceback (most recent call last):\n  File \"a.py\", line 1, in <module>\nValueError: bad config:\n{\n"
         "  'model': None,\n}\n────────\ngoodbye\n",
         "ValueError: bad config: { 'model': None, }"},
        {"a pictograph of the BMP", "the agent cannot start\n❌\n", "❌"},
        {"emoji alone", QByteArray("🔥").repeated(200) + "\n", QString::fromUtf8(QByteArray("🔥").repeated(150))},
        {"emoji cut at the limit", QByteArray(299, 'a') + "🔥\n", QString(299, u'a')},
        {"an emoji sequence", "👩‍💻 the agent stopped\n", "👩‍💻 the agent stopped"},
        {"an emoji newer than Qt's tables", "🫨 🪿\n", "🫨 🪿"},
        {"a letter outside the BMP", "𝐄𝐫𝐫𝐨𝐫 the agent stopped\n", "𝐄𝐫𝐫𝐨𝐫 the agent stopped"},
        {"a bidirectional override", "the agent \u202estopped\n", "the agent stopped"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// A command-line program that refuses its arguments writes its error, then maybe tips, its usage,
// a pointer to its help or the error's causes: the reason is the error's line.
TEST(AgentStandardError, ACommandLineProgramsRefusalIsItsErrorLine) {
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"clap before 4.4",
         "error: unexpected argument '--modle' found\n\n  note: to pass '--modle' as a value, use '-- --modle'\n\n"
         "Usage: agent [OPTIONS]\n\nFor more information, try '--help'.\n",
         "error: unexpected argument '--modle' found"},
        {"clap 3",
         "error: Found argument '--modle' which wasn't expected, or isn't valid in this context\n\nUSAGE:\n"
         "    agent [OPTIONS]\n\nFor more information try --help\n",
         "error: Found argument '--modle' which wasn't expected, or isn't valid in this context"},
        {"a GNU program", "ls: unrecognized option '--modle'\nTry 'ls --help' for more information.\n",
         "ls: unrecognized option '--modle'"},
        {"Go's flag package refusing a value",
         "invalid value \"soon\" for flag -timeout: parse error\nUsage of /opt/agent/agent:\n  -timeout duration\n"
         "    \tstop after (default 1m0s)\n",
         "invalid value \"soon\" for flag -timeout: parse error"},
        {"anyhow with one cause",
         "Error: the agent could not start\n\nCaused by:\n    No such file or directory (os error 2)\n",
         "Error: the agent could not start"},
        // Python's argparse writes its usage first; what follows a usage is read again.
        {"argparse", "usage: agent.py [-h] [--model MODEL]\nagent.py: error: unrecognized arguments: --modle\n",
         "agent.py: error: unrecognized arguments: --modle"},
        {"a line after a usage", "flag provided but not defined: -x\nUsage of agent:\n  -model string\nstarting over\n",
         "starting over"},
        {"a usage alone", "Usage: agent [OPTIONS] [PROMPT]\n\nFor more information, try '--help'.\n",
         "Usage: agent [OPTIONS] [PROMPT]"},
        {"prose that begins with Usage", "the agent stopped\nUsage: 95% of the monthly quota\n",
         "Usage: 95% of the monthly quota"},
        // A usage goes on over its sections and the blank lines between them.
        {"a usage's sections",
         "Error: unknown flag: --modle\nUsage:\n  agent [flags]\n\nFlags:\n  -h, --help   help for agent\n\n"
         "Global Flags:\n      --verbose   log each request\n\nAdditional help topics:\n  agent models    the "
         "models\n\n",
         "Error: unknown flag: --modle"},
        {"clap 3's sections",
         "error: Found argument '--modle' which wasn't expected\n\nUSAGE:\n    agent [OPTIONS]\n\nOPTIONS:\n"
         "    -h, --help    Print help information\n",
         "error: Found argument '--modle' which wasn't expected"},
        {"a line after a usage's sections", "Usage:\n  agent [flags]\n\nFlags:\n  -h, --help\n\nthe agent stopped\n",
         "the agent stopped"},
        // npm's report gives its first line that says why: not the error's properties, how to go on
        // or the pointer to the log.
        {"npm 9's report",
         "npm ERR! code E404\nnpm ERR! 404 Not Found - GET https://registry.invalid/agent-cli - Not found\n"
         "npm ERR! 404\nnpm ERR! A complete log of this run can be found in:\nnpm ERR!     "
         "/root/.npm/_logs/2024-05-01T10_00_00_000Z-debug-0.log\n",
         "npm ERR! 404 Not Found - GET https://registry.invalid/agent-cli - Not found"},
        {"a program's error under npm's", "npm error Missing script: \"nope\"\nnpm error\nthe agent stopped\n",
         "the agent stopped"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// Colours, links and cursor moves are taken out whole, however the writes split them: the reason
// reads as the user saw it in a terminal.
TEST(AgentStandardError, EscapeSequencesAreTakenOutWholeBeforeALineIsRead) {
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"Python 3.13's coloured exception",
         "Traceback (most recent call last):\n  File \x1b[35m\"/opt/agent/agent.py\"\x1b[0m, line \x1b[35m1\x1b[0m, in "
         "\x1b[35m<module>\x1b[0m\n    raise ValueError(\"the model name is not known: gpt-x\")\n"
         "\x1b[1;35mValueError\x1b[0m: \x1b[35mthe model name is not known: gpt-x\x1b[0m\n",
         "ValueError: the model name is not known: gpt-x"},
        {"256 colours, true colour and colon-separated parameters",
         "\x1b[38;5;196merror:\x1b[0m the \x1b[38;2;255;0;0mmodel\x1b[39m is \x1b[4:3mnot\x1b[24m set\n",
         "error: the model is not set"},
        {"private parameters and an intermediate byte",
         "\x1b[?25l\x1b[2 q\x1b[2K\x1b[1Gthe agent cannot start\x1b[?25h\n", "the agent cannot start"},
        {"an OSC 8 link ended by ST and by BEL",
         "see \x1b]8;id=1;https://agent.invalid/a\x1b\\the guide\x1b]8;;\x1b\\ or "
         "\x1b]8;;https://agent.invalid/b\x07the help\x1b]8;;\x07\n",
         "see the guide or the help"},
        {"a window title, a device control string and a private message",
         "\x1b]0;agent: failed\x07\x1bP1$r0m\x1b\\\x1b^note\x1b\\the agent cannot start\n", "the agent cannot start"},
        {"two-byte escapes and a character set",
         "\x1b"
         "7\x1b(B\x1b)0\x1bMthe agent cannot start\x1b"
         "8\x1b=\n",
         "the agent cannot start"},
        {"escapes before an indented frame",
         "Error: the session expired\n\x1b[0m      \x1b[2mat \x1b[0mrefresh "
         "(/opt/agent/agent.js:3:9)\x1b[0m\nreconnecting\n",
         "Error: the session expired"},
        {"a line of escapes alone is blank",
         "Error: the session expired\n    at refresh (/opt/agent/agent.js:3:9)\n\x1b[0m\nreconnecting\n",
         "reconnecting"},
        // A broken sequence never costs more than its own line.
        {"a link never ended", "the agent cannot start\n\x1b]8;;https://agent.invalid/help\nsee the help\n",
         "see the help"},
        {"a control sequence cut by the line's end", "the agent cannot start \x1b[31\nsee the help\n", "see the help"},
        {"an escape at the end", "the agent cannot start\x1b", "the agent cannot start"},
        {"an escape before a letter of another script",
         "the agent \x1b\xc3\xa9"
         "chou\xc3\xa9\n",
         "the agent échoué"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// A line is what a terminal shows: a carriage return or a move to the first column puts the cursor
// at the line's start, and what is written after it is the line; a clear takes away what it covers.
TEST(AgentStandardError, ALineIsWhatATerminalShowsOfIt) {
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"frames after carriage returns", "downloading  10%\rdownloading 100%\rerror: the download failed\n",
         "error: the download failed"},
        {"a frame cleared after its return", "\r\x1b[Kdownloading 100%\r\x1b[Kerror: the download failed\n",
         "error: the download failed"},
        {"a return at the line's end keeps it", "error: the download failed\r", "error: the download failed"},
        {"a return before each line's end", "error: the download failed\r\r\nsee the log\r\n", "see the log"},
        {"a line cleared and left blank", "error: the download failed\ndownloading 100%\r\x1b[K\n",
         "error: the download failed"},
        {"the whole line cleared", "downloading 100%\x1b[2Kerror: the download failed\n", "error: the download failed"},
        {"the line cleared up to the cursor", "downloading 100%\x1b[1K\rerror: the download failed\n",
         "error: the download failed"},
        {"a clear to the end after text leaves it", "error: the download\x1b[K failed\x1b[0K\n",
         "error: the download failed"},
        {"a move to the first column", "indexing 3/5\x1b[G\x1b[0Kerror: the folder is not readable\n",
         "error: the folder is not readable"},
        {"a move to another column is no return", "indexing 3/5\x1b[5Gerror\n", "indexing 3/5error"},
        {"a traceback begun over a blanked bar",
         "working  60%\r            \rTraceback (most recent call last):\n  File \"a.py\", line 1, in <module>\n"
         "ValueError: the model is not set\n",
         "ValueError: the model is not set"},
        {"a frame of a stack after a return",
         "Error: the session expired\n\r\x1b[K    at refresh (/opt/agent/agent.js:3:9)\nreconnecting\n",
         "Error: the session expired"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// A box titled Error holds the error, over as many lines as it was wrapped on.
TEST(AgentStandardError, ABoxTitledErrorHoldsTheReason) {
    const QByteArray usage = "Usage: agent [OPTIONS]\nTry 'agent --help' for help.\n";
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"rich's error box",
         usage + "╭─ Error ──────────────────╮\n│ No such option: --modle  │\n╰──────────────────────────╯\n",
         "No such option: --modle"},
        {"wrapped over two lines",
         usage + "╭─ Error ──────────────────────╮\n│ Invalid value for '--timeout': │\n"
                 "│ 'soon' is not a valid integer. │\n╰────────────────────────────────╯\n",
         "Invalid value for '--timeout': 'soon' is not a valid integer."},
        {"in colour",
         usage + "\x1b[31m╭─\x1b[0m \x1b[31mError\x1b[0m \x1b[31m──────╮\x1b[0m\n\x1b[31m│\x1b[0m Missing option "
                 "'--model'. \x1b[31m│\x1b[0m\n\x1b[31m╰─────────╯\x1b[0m\n",
         "Missing option '--model'."},
        {"left open at the end", usage + "╭─ Error ─────╮\n│ No such option: --modle │\n", "No such option: --modle"},
        {"a line after it", usage + "╭─ Error ─╮\n│ No such option: --modle │\n╰─────╯\nthe agent stopped\n",
         "the agent stopped"},
        {"empty", "the agent stopped\n╭─ Error ─╮\n╰─────────╯\n", "the agent stopped"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// The text in a box (a banner, a list of checks, a hint, an update notice) is set apart from the
// error, whichever lines the box is drawn with and whether it comes before or after the error.
TEST(AgentStandardError, TheTextInABoxIsNeverTheReason) {
    const auto box = [](const char* corners, const char* horizontal, const char* vertical, const QByteArray& text) {
        const QList<QByteArray> c = QByteArray(corners).split(' ');
        const QByteArray rule = QByteArray(horizontal).repeated(text.size() + 2);
        return c[0] + rule + c[1] + "\n" + vertical + " " + text + " " + vertical + "\n" + c[2] + rule + c[3] + "\n";
    };
    const QByteArray error = "agent: the backend refused the session (401)\n";
    const QString reason = QString::fromLatin1(error.trimmed());
    const QByteArray single = box("┌ ┐ └ ┘", "─", "│", "check ✗"), doubled = box("╔ ╗ ╚ ╝", "═", "║", "check ✗"),
                     heavy = box("┏ ┓ ┗ ┛", "━", "┃", "check ✗"), rounded = box("╭ ╮ ╰ ╯", "─", "│", "check ✗");
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"single lines after", error + single, reason},
        {"double lines after", error + doubled, reason},
        {"heavy lines after", error + heavy, reason},
        {"rounded lines after", error + rounded, reason},
        {"single lines before", single + error, reason},
        {"double lines before", doubled + error, reason},
        {"heavy lines before", heavy + error, reason},
        {"rounded lines before", rounded + error, reason},
        {"a box in colour, indented",
         error + "   \x1b[33m│\x1b[39m  Update available \x1b[2m1.4.2\x1b[22m  \x1b[33m│\x1b[39m\n", reason},
        {"a titled edge and a table", error + "╭─ Hint ─────╮\n│ a │ b │ c │\n├───┼───┼───┤\n", reason},
        {"a box after a Python exception",
         "Traceback (most recent call last):\n  File \"a.py\", line 1, in <module>\nValueError: bad config\n"
         "│ run `agent login` to sign in │\n",
         "ValueError: bad config"},
        {"a box after a Rust panic's message",
         "thread 'main' panicked at src/main.rs:2:5:\nthe session closed\n║ check ✗ ║\n", "the session closed"},
        {"a box after a thrown string",
         "/opt/agent/agent.cjs:1\nthrow \"the agent needs a signed-in account\";\n^\nthe agent needs a signed-in "
         "account\n(Use `node --trace-uncaught ...` to show where the exception was thrown)\n\nNode.js v20.20.2\n" +
             rounded,
         "the agent needs a signed-in account"},
        {"a box alone", rounded, ""},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// A code, constant or error class's name where an error's name stands is no secret, however long;
// keys and tokens (a JWT whole) are still taken out, whatever their letters spell.
TEST(AgentStandardError, AnErrorCodeIsNoSecretButKeysAndTokensStillAre) {
    const struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    } cases[] = {
        {"a long Node error code",
         "TypeError [ERR_PARSE_ARGS_INVALID_OPTION_VALUE]: Option '--timeout <value>' argument missing\n",
         "TypeError [ERR_PARSE_ARGS_INVALID_OPTION_VALUE]: Option '--timeout <value>' argument missing"},
        {"a long constant", "error: AGENT_SESSION_STORE_LOCKED_BY_ANOTHER_PROCESS\n",
         "error: AGENT_SESSION_STORE_LOCKED_BY_ANOTHER_PROCESS"},
        {"a variable and its key", "OPENAI_API_KEY_FOR_THE_AGENT_SESSION=sk-proj-Ab12Cd34Ef56\n",
         "OPENAI_API_KEY_FOR_THE_AGENT_SESSION=[redacted]"},
        {"an upper-case key without words", "secret JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP refused\n",
         "secret [redacted] refused"},
        {"an upper-case token with a part that begins with a digit", "token AB12_7QK4ZP9XW2MN5RT8VY3LC6HJ0FD refused\n",
         "token [redacted] refused"},
        {"an identifier with a token after it", "ERR_THE_SESSION_WAS_REFUSED_" + QByteArray("aB3dE5gH7jK9") + "\n",
         "[redacted]"},
        {"a mixed-case token", "token ghp_" + QByteArray("aB3dE5gH7jK9mN1pQ3rS5tU7vW9xY1zA2bC4") + " refused\n",
         "token [redacted] refused"},
        // Error classes and codes spelled in words, however long, name something.
        {"an error class in its module", "__main__.InsufficientQuotaForRequestedModelError: the quota is used up\n",
         "__main__.InsufficientQuotaForRequestedModelError: the quota is used up"},
        {"an error class with an acronym", "HTTPRequestFailedWithStatusException: 503\n",
         "HTTPRequestFailedWithStatusException: 503"},
        {"a code in snake case", "error: card_decline_rate_limit_exceeded: the card was declined\n",
         "error: card_decline_rate_limit_exceeded: the card was declined"},
        {"a code in kebab case", "error: model-context-window-length-exceeded\n",
         "error: model-context-window-length-exceeded"},
        {"a hex key", "key 3f786850e387550fdab836ed7e6dc881de23001b refused\n", "key [redacted] refused"},
        {"a token of letters alone", "token xKqTzWvRmPfLdHgJsNcBaYeUiOoQwErTyUiPa refused\n",
         "token [redacted] refused"},
        {"a long run of small letters", "token deadbeefdeadbeefdeadbeefdeadbeefcafe refused\n",
         "token [redacted] refused"},
        // Where an error's name stands (the line's start, after a module path, a name or "error:",
        // before ":"), a name with acronyms and digits is shown; a key there is still a key.
        {"names with an acronym or a digit",
         "Http2StreamResetBeforeResponseError: S3BucketAccessDeniedForAgentException: "
         "Base64DecodingOfTheSessionFailedError: the stream was reset\n",
         "Http2StreamResetBeforeResponseError: S3BucketAccessDeniedForAgentException: "
         "Base64DecodingOfTheSessionFailedError: the stream was reset"},
        {"a name in its module, with a code",
         "agent.auth.OAuth2ClientCredentialsRejectedError [OAUTH2_CLIENT_CREDENTIALS_REJECTED]: refused\n",
         "agent.auth.OAuth2ClientCredentialsRejectedError [OAUTH2_CLIENT_CREDENTIALS_REJECTED]: refused"},
        {"a name alone", "OAuth2ClientCredentialsRejectedError\n", "OAuth2ClientCredentialsRejectedError"},
        {"a key after a name", "InvalidSignatureException: wJalrXUtnFEMI/K7MDENG+bPxRfiCYz8Qm2vLk4NsT9\n",
         "InvalidSignatureException: [redacted]"},
        {"a key of letters and digits in a name's place",
         "InvalidSignatureException: wJalrXUtnFEMIK7MDENGbPxRfiCYz8Qm2vLk4NsT9: the signature does not match\n",
         "InvalidSignatureException: [redacted]: the signature does not match"},
        {"a key that reads like words after error:", "error: KaLuMoNiPeRaSoTuViWeXaYoZuBaCeDiFoGaHeJi\n",
         "error: [redacted]"},
        {"a passphrase in a message", "error: the passphrase correct-horse-battery-staple-quantum-orbit is wrong\n",
         "error: the passphrase [redacted] is wrong"},
        // A run counts across "+", "/", "-", "_" and the "=" of padding; "=" between two runs parts them.
        {"a key with its padding and a variable",
         "SIGNING_KEY=Zq4RtN7bXc1VmP0sLd3Yf+W8v/Kx2LhE5gTu9aB6Ij8= was refused\n",
         "SIGNING_KEY=[redacted] was refused"},
        // A path of plain folder names is judged by its folders and file, each alone.
        {"a path with capitalised folders",
         "Error: Cannot find module '/home/alice/Documents/Projects/agent/index.js'\n",
         "Error: Cannot find module '/home/alice/Documents/Projects/agent/index.js'"},
        {"a long path",
         "error: scandir "
         "'/home/agent/projects/agent-workspace/node_modules/3f786850e387550fdab836ed7e6dc881de23001b'\n",
         "error: scandir '/home/agent/projects/agent-workspace/node_modules/[redacted]'"},
        // A JWT's header and claims are the credential as much as its signature.
        {"a JWT", "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlX29mX3RoZV90b2tlbg refused\n",
         "token [redacted] refused"},
        {"a JWT with a long header", "Bearer-less eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxIn0.sig\n",
         "Bearer-less [redacted]"},
        {"an unsigned JWT", "token eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. refused\n", "token [redacted]. refused"},
    };
    for (const Case& c : cases) expectReasonInEveryWriteSize(c.text, c.reason, c.name);
}

// A secret access key, 40 characters of standard base64, is taken whole wherever it stands: in a
// message, in an error's name's place, after a variable.
TEST(AgentStandardError, EveryRandomSecretKeyIsRedactedWhole) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const QString contexts[] = {
        "InvalidSignatureException: the secret access key %1 does not match",
        "InvalidSignatureException: %1",
        "InvalidSignatureException: %1: the signature does not match",
        "%1: the signature does not match",
        "error: %1",
        "AWS_SECRET_ACCESS_KEY=%1",
        "the key '%1' was refused",
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> character(0, 63);
    for (int i = 0; i < 3000; ++i) {
        QString secret;
        for (int c = 0; c < 40; ++c) secret += QLatin1Char(alphabet[character(random)]);
        for (const QString& context : contexts)
            ASSERT_EQ(lastStandardErrorLine(QString(context).replace("%1", secret).toUtf8()).toStdString(),
                      QString(context).replace("%1", "[redacted]").toStdString());
    }
}
