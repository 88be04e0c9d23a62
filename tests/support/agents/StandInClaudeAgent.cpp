// A stand-in for the Claude Code command-line program in the bridge tests, written from what the
// bridges rely on: one JSON object a line, a "result" record ending each answer, session ids,
// and one "control_response" for every control request. Its folder is $OSTREL_STANDIN_DIR:
// every start is appended to standin-starts.jsonl (arguments, working folder, the CLAUDE
// variables it saw), every line it reads to standin-log.jsonl, and it follows standin-script.json.
//
// Three modes, chosen by the arguments:
//   auth status --json        prints script "auth": {"output", "exit", "sleepMs"}
//   -p --input-format ...     a session: user messages and control requests on standard input
//   -p PROMPT ...             a paper run: answers once on standard output and exits
//
// Script members (all optional):
//   "exitAtStart": n, "slowStartMs": n, "failResume": bool (a resumed session exits 1 at once),
//   "ignoreEOF": bool (a session keeps running after its input ends),
//   "initMode": text (the "current_permission_mode" of initialize), "confirmMode": text,
//   "models": [...], "mcpServers": [...], "model": text (of the init record),
//   "ignore": [subtypes] never answered, "refuse": [subtypes] answered with an error,
//   "turns": {question: [step...]}; without one, the answer is "Answer to " + question.
//   "paper": [{"session": id, "steps": [step...]}...] one per run, the last repeating.
//   "startError": text, as the real program refusing its arguments: text on standard error, exit 1.
// As the real program run by root, a session or run given --allow-dangerously-skip-permissions
// refuses to start (the reason on standard error, exit 1).
// Steps:
//   {"text": s} a partial delta of the current message; {"assistant": true} the whole current
//   message; {"assistant": s} a new whole message; {"thinking": s}; {"sleepMs": n}; {"exit": n};
//   {"raw": line}; {"noNewline": line} written without its line feed, then exit 0;
//   {"stderr": n} n bytes to standard error; {"longLine": n} one line of n bytes on standard
//   output; {"catLast": file} (paper runs) the file's last line as text; {"result":
//   object} a result record (ends the turn);
//   {"tool": {"name", "input", "description"}} asks can_use_tool, waits, then writes
//   "[allow]" or "[deny]" as text; {"hang": true, "ignoreInterrupt": bool} waits for an
//   interrupt (then an error result). {"signedOut": true}, as the real program signed out: its
//   synthetic error message ("error": "authentication_failed") and a result whose subtype is
//   still "success" with is_error and "api_error": "no_credential" (ends the turn). An ignored interrupt leaves the
//   turn hanging: the next user message first gets the rest of the old answer ("stale") and its success result.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

QString folder;
QJsonObject script;
QString sessionID;
QString permissionMode;
QString currentText; // the current message's text so far
int messageCounter = 0;
int toolCounter = 0;
QString messageID;

void appendTo(const QString& name, const QByteArray& line) {
    QFile log(folder + "/" + name);
    if (log.open(QIODevice::Append)) {
        log.write(line + '\n');
        log.flush();
    }
}

void sendRaw(const QByteArray& line, bool newline = true) {
    std::cout << line.toStdString();
    if (newline) std::cout << '\n';
    std::cout << std::flush;
}

void send(const QJsonObject& message) { sendRaw(QJsonDocument(message).toJson(QJsonDocument::Compact)); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool listed(const char* member, const QString& subtype) { return script.value(member).toArray().contains(subtype); }

void controlSuccess(const QJsonValue& id, const QJsonObject& response) {
    send({{"type", "control_response"},
          {"response", QJsonObject{{"subtype", "success"}, {"request_id", id}, {"response", response}}}});
}

void controlError(const QJsonValue& id, const QString& error) {
    send({{"type", "control_response"},
          {"response", QJsonObject{{"subtype", "error"}, {"request_id", id}, {"error", error}}}});
}

void startMessage() {
    messageID = QString("msg-%1").arg(++messageCounter);
    currentText.clear();
    send({{"type", "stream_event"},
          {"session_id", sessionID},
          {"event", QJsonObject{{"type", "message_start"}, {"message", QJsonObject{{"id", messageID}}}}}});
}

void partial(const QString& text) {
    if (messageID.isEmpty()) startMessage();
    currentText += text;
    send({{"type", "stream_event"},
          {"session_id", sessionID},
          {"event", QJsonObject{{"type", "content_block_delta"},
                                {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}}}});
}

void whole(const QString& id, const QString& text) {
    send(
        {{"type", "assistant"},
         {"session_id", sessionID},
         {"message", QJsonObject{{"id", id}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}});
}

QString answerSoFar;

void result(QJsonObject record) {
    record.insert("type", "result");
    if (!record.contains("subtype")) record.insert("subtype", "success");
    if (!record.contains("is_error")) record.insert("is_error", false);
    if (!record.contains("result") && !record.value("is_error").toBool()) record.insert("result", answerSoFar);
    record.insert("session_id", sessionID);
    record.insert("duration_ms", 5);
    record.insert("total_cost_usd", 0.01);
    send(record);
}

// ---- sessions

struct Session {
    bool hanging = false;
    bool ignoreInterrupt = false;
    bool interrupted = false;
    QString awaitedTool; // the request id of our own can_use_tool
    QJsonObject toolAnswer;
} session;

void handleUserMessage(const QJsonObject& message);

// One line read in a session: control requests are answered here; a user message is returned.
std::optional<QJsonObject> readLine() {
    std::string raw;
    if (!std::getline(std::cin, raw)) {
        if (script.value("ignoreEOF").toBool())
            for (;;) pause();
        std::exit(0);
    }
    const QByteArray line = QByteArray::fromStdString(raw);
    appendTo("standin-log.jsonl", line);
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    const QString type = message.value("type").toString();
    if (type == "control_request") {
        const QJsonValue id = message.value("request_id");
        const QJsonObject request = message.value("request").toObject();
        const QString subtype = request.value("subtype").toString();
        if (listed("ignore", subtype)) return std::nullopt;
        if (subtype == "interrupt" && session.hanging && session.ignoreInterrupt) return std::nullopt;
        if (listed("refuse", subtype)) {
            controlError(id, "refused by the stand-in");
            return std::nullopt;
        }
        if (subtype == "initialize") {
            QJsonObject response{{"current_permission_mode", script.value("initMode").toString(permissionMode)}};
            if (script.contains("models")) response.insert("models", script.value("models"));
            controlSuccess(id, response);
        } else if (subtype == "set_model") {
            controlSuccess(id, {});
        } else if (subtype == "set_permission_mode") {
            permissionMode = request.value("mode").toString();
            controlSuccess(id, {{"mode", script.value("confirmMode").toString(permissionMode)}});
        } else if (subtype == "interrupt") {
            controlSuccess(id, {});
            if (session.hanging) session.interrupted = true;
        } else if (subtype == "mcp_status") {
            controlSuccess(id, {{"mcpServers", script.value("mcpServers").toArray()}});
        } else {
            controlError(id, "unknown request");
        }
        return std::nullopt;
    }
    if (type == "control_response") {
        const QJsonObject response = message.value("response").toObject();
        if (response.value("request_id").toString() == session.awaitedTool) {
            session.toolAnswer = response.value("response").toObject();
            session.awaitedTool.clear();
        }
        return std::nullopt;
    }
    if (type == "user") return message;
    return std::nullopt;
}

// Returns false when the turn ended early (an error result was written).
bool runStep(const QJsonObject& step) {
    if (step.contains("text")) {
        partial(step.value("text").toString());
        answerSoFar += step.value("text").toString();
    } else if (step.contains("assistant")) {
        if (step.value("assistant").isBool()) {
            whole(messageID, currentText);
        } else {
            const QString text = step.value("assistant").toString();
            whole(QString("msg-%1").arg(++messageCounter), text);
            answerSoFar += text;
        }
    } else if (step.contains("thinking")) {
        send({{"type", "stream_event"},
              {"session_id", sessionID},
              {"event", QJsonObject{{"type", "content_block_delta"},
                                    {"delta", QJsonObject{{"type", "thinking_delta"},
                                                          {"thinking", step.value("thinking").toString()}}}}}});
    } else if (step.contains("sleepMs")) {
        sleepMs(step.value("sleepMs").toInt());
    } else if (step.contains("exit")) {
        std::exit(step.value("exit").toInt());
    } else if (step.contains("raw")) {
        sendRaw(step.value("raw").toString().toUtf8());
    } else if (step.contains("longLine")) {
        sendRaw(QByteArray(step.value("longLine").toInt(), 'x'));
    } else if (step.contains("stderr")) {
        const QByteArray bytes(step.value("stderr").toInt(), 'e');
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    } else if (step.contains("result")) {
        result(step.value("result").toObject());
        return false;
    } else if (step.contains("signedOut")) {
        const QString text = "Not logged in \u00b7 Please run /login";
        send({{"type", "assistant"},
              {"session_id", sessionID},
              {"error", "authentication_failed"},
              {"is_api_error_message", true},
              {"api_error", "no_credential"},
              {"message", QJsonObject{{"id", QString("synthetic-%1").arg(++messageCounter)},
                                      {"model", "<synthetic>"},
                                      {"role", "assistant"},
                                      {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}});
        result({{"subtype", "success"}, {"is_error", true}, {"api_error", "no_credential"}, {"result", text}});
        return false;
    } else if (step.contains("tool")) {
        const QJsonObject tool = step.value("tool").toObject();
        session.awaitedTool = QString("tool-%1").arg(++toolCounter);
        QJsonObject request{{"subtype", "can_use_tool"}, {"tool_name", tool.value("name")}};
        if (tool.contains("input")) request.insert("input", tool.value("input"));
        if (tool.contains("description")) request.insert("description", tool.value("description"));
        send({{"type", "control_request"}, {"request_id", session.awaitedTool}, {"request", request}});
        while (!session.awaitedTool.isEmpty())
            if (auto message = readLine()) handleUserMessage(*message);
        // "quiet": the tool runs on without a word, as a long command does.
        if (!step.value("quiet").toBool()) {
            const QString behavior = session.toolAnswer.value("behavior").toString();
            partial("[" + behavior + "]");
            answerSoFar += "[" + behavior + "]";
        }
    } else if (step.contains("hang")) {
        session.hanging = true;
        session.interrupted = false;
        session.ignoreInterrupt = step.value("ignoreInterrupt").toBool();
        for (;;) {
            std::optional<QJsonObject> message = readLine();
            if (session.interrupted) {
                session.hanging = false;
                result({{"subtype", "error_during_execution"}, {"is_error", true}});
                return false;
            }
            if (message) {
                // The old answer goes on to its end before the new question is taken.
                session.hanging = false;
                partial("stale");
                answerSoFar += "stale";
                result({});
                handleUserMessage(*message);
                return false;
            }
        }
    }
    return true;
}

void handleUserMessage(const QJsonObject& message) {
    const QJsonArray content = message.value("message").toObject().value("content").toArray();
    const QString question = content.isEmpty() ? QString() : content.first().toObject().value("text").toString();
    answerSoFar.clear();
    messageID.clear();
    send({{"type", "system"},
          {"subtype", "init"},
          {"session_id", sessionID},
          {"model", script.value("model").toString("claude-standin")}});
    QJsonArray steps = script.value("turns").toObject().value(question).toArray();
    if (steps.isEmpty()) steps = {QJsonObject{{"text", "Answer to " + question}}};
    for (const QJsonValue& step : steps)
        if (!runStep(step.toObject())) return;
    result({});
}

int runSession(const QStringList& args) {
    const qsizetype resume = args.indexOf("--resume");
    const qsizetype fresh = args.indexOf("--session-id");
    if (resume >= 0) sessionID = args.value(resume + 1);
    if (fresh >= 0) sessionID = args.value(fresh + 1);
    permissionMode = args.value(args.indexOf("--permission-mode") + 1);
    if (resume >= 0 && script.value("failResume").toBool()) {
        std::fputs("No conversation found with that session id\n", stderr);
        return 1;
    }
    for (;;)
        if (auto message = readLine()) handleUserMessage(*message);
}

// ---- paper runs

int runPaper(const QStringList& args) {
    QFile counter(folder + "/standin-paper-count");
    int run = 0;
    if (counter.open(QIODevice::ReadOnly)) run = counter.readAll().toInt();
    counter.close();
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate)) counter.write(QByteArray::number(run + 1));
    counter.close();
    const QJsonArray runs = script.value("paper").toArray();
    const QJsonObject plan =
        runs.isEmpty() ? QJsonObject() : runs.at(std::min<qsizetype>(run, runs.size() - 1)).toObject();
    const qsizetype resume = args.indexOf("--resume");
    sessionID = resume >= 0 ? args.value(resume + 1) : plan.value("session").toString(QString("paper-%1").arg(run + 1));
    send({{"type", "system"}, {"subtype", "init"}, {"session_id", sessionID}, {"model", "claude-standin"}});
    QJsonArray steps = plan.value("steps").toArray();
    if (steps.isEmpty()) steps = {QJsonObject{{"text", "Paper answer"}}, QJsonObject{{"result", QJsonObject()}}};
    for (const QJsonValue& value : steps) {
        const QJsonObject step = value.toObject();
        if (step.contains("noNewline")) {
            sendRaw(step.value("noNewline").toString().toUtf8(), false);
            return 0;
        }
        if (step.contains("hang")) {
            for (;;) pause();
        }
        if (step.contains("result")) {
            result(step.value("result").toObject());
            continue;
        }
        if (step.contains("catLast")) {
            QFile read(QDir::current().filePath(step.value("catLast").toString()));
            const QString last = read.open(QIODevice::ReadOnly) ? QString::fromUtf8(read.readAll()).split('\n').last()
                                                                : QString("<missing>");
            partial(last);
            answerSoFar += last;
            continue;
        }
        runStep(step);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    folder = env.value("OSTREL_STANDIN_DIR", QDir::currentPath());
    QFile file(folder + "/standin-script.json");
    if (file.open(QIODevice::ReadOnly)) script = QJsonDocument::fromJson(file.readAll()).object();

    QJsonArray claudeNames;
    for (const QString& name : env.keys())
        if (name == "CLAUDECODE" || name.startsWith("CLAUDE_")) claudeNames << name;
    appendTo("standin-starts.jsonl", QJsonDocument(QJsonObject{{"argv", QJsonArray::fromStringList(args)},
                                                               {"cwd", QDir::currentPath()},
                                                               {"claudeVariables", claudeNames}})
                                         .toJson(QJsonDocument::Compact));

    if (args == QStringList{"auth", "status", "--json"}) {
        const QJsonObject auth = script.value("auth").toObject();
        sleepMs(auth.value("sleepMs").toInt());
        sendRaw(auth.value("output").toString(R"({"loggedIn": true, "authMethod": "claude.ai"})").toUtf8());
        return auth.value("exit").toInt();
    }
    if (script.contains("startError")) {
        std::fputs((script.value("startError").toString() + "\n").toUtf8().constData(), stderr);
        return 1;
    }
    if (::geteuid() == 0 &&
        (args.contains("--allow-dangerously-skip-permissions") || args.contains("--dangerously-skip-permissions"))) {
        std::fputs("--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons\n",
                   stderr);
        return 1;
    }
    if (script.contains("exitAtStart")) return script.value("exitAtStart").toInt();
    sleepMs(script.value("slowStartMs").toInt());
    if (args.contains("--input-format")) return runSession(args);
    return runPaper(args);
}
