// A stand-in for the Cursor agent program in the bridge tests. It speaks the agent's JSON-RPC
// lines on standard input and output and follows a script read from
// $CURSOR_CONFIG_DIR/standin-script.json; every line it receives is appended to
// $CURSOR_CONFIG_DIR/standin-log.jsonl, so a test sees exactly what the bridge sent.
//
// Script members (all optional):
//   "exitAtStart": status       exit at once with that status
//   "startError": text          as the real program refusing to start: text on standard error,
//                               exit 1
//   "exitAt": {"method": m, "stderr": text, "status": n}   on request m: text on standard
//                               error, then exit with n (default 1)
//   "status": {"output": text, "exit": n, "sleepSeconds": s}   the "status" command
//   "models": object            the "models" member of every session/new answer
//   "refuse": [methods]         answered with a JSON-RPC error
//   "ignore": [methods]         never answered
//   "hold": [methods]           answered only once $CURSOR_CONFIG_DIR/standin-release exists
//                               (those held until then at that moment, in order)
//   "strayAnswers": [ids]       answers to requests never sent, written before the first answer
//   "authRequired": true        as a signed-out ACP agent: "initialize" lists the "authMethods"
//                               (default one browser sign-in, "cursor_login"), and session/new
//                               answers -32000 "Authentication required" until an "authenticate"
//                               names a method of "acceptAuth": [ids] (others answer -32000)
//   "prompts": {question: [step...]}   a prompt's steps, in order; without a script, end_turn:
//     {"chunk": text}           an agent_message_chunk update
//     {"update": object}        any update
//     {"permission": {"toolCall": ..., "options": [...]}}   asks, waits for the answer
//     {"hang": true, "ignoreCancel": bool}   waits for session/cancel, then "cancelled"
//     {"stop": reason}          answers the prompt with this stop reason

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

QJsonObject script;
QString logPath;

void send(const QJsonObject& message) {
    std::cout << QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString() << '\n' << std::flush;
}

void logLine(const std::string& line) {
    QFile log(logPath);
    if (log.open(QIODevice::Append)) {
        log.write(QByteArray::fromStdString(line) + '\n');
        log.flush();
    }
}

QJsonObject answer(const QJsonValue& id, const QJsonObject& result) {
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id},
            {QStringLiteral("result"), result}};
}

struct Prompt {
    QJsonValue requestID;
    QJsonArray steps;
    int next = 0;
    QString waitingFor; // the id of our own permission request
    bool hanging = false;
    bool ignoreCancel = false;
};

QMap<QString, Prompt> prompts; // by session
int permissionCounter = 0;
int sessionCounter = 0;
bool signedIn = false;

// Messages are handled one at a time, by the reading loop or by the release of held requests.
std::mutex handling;
std::vector<QJsonObject> held;
bool releaseWatched = false;

void update(const QString& session, const QJsonObject& update) {
    send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
          {QStringLiteral("method"), QStringLiteral("session/update")},
          {QStringLiteral("params"),
           QJsonObject{{QStringLiteral("sessionId"), session}, {QStringLiteral("update"), update}}}});
}

void finishPrompt(const QString& session, const QString& stopReason) {
    send(answer(prompts[session].requestID, {{QStringLiteral("stopReason"), stopReason}}));
    prompts.remove(session);
}

void run(const QString& session) {
    Prompt& p = prompts[session];
    while (p.next < p.steps.size()) {
        const QJsonObject step = p.steps[p.next++].toObject();
        if (step.contains(QStringLiteral("chunk"))) {
            update(session, {{QStringLiteral("sessionUpdate"), QStringLiteral("agent_message_chunk")},
                             {QStringLiteral("content"),
                              QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                          {QStringLiteral("text"), step.value(QStringLiteral("chunk"))}}}});
        } else if (step.contains(QStringLiteral("update"))) {
            update(session, step.value(QStringLiteral("update")).toObject());
        } else if (step.contains(QStringLiteral("permission"))) {
            p.waitingFor = QStringLiteral("perm-%1").arg(++permissionCounter);
            QJsonObject params = step.value(QStringLiteral("permission")).toObject();
            params.insert(QStringLiteral("sessionId"), session);
            send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QStringLiteral("id"), p.waitingFor},
                  {QStringLiteral("method"), QStringLiteral("session/request_permission")},
                  {QStringLiteral("params"), params}});
            return;
        } else if (step.contains(QStringLiteral("hang"))) {
            p.hanging = true;
            p.ignoreCancel = step.value(QStringLiteral("ignoreCancel")).toBool();
            return;
        } else if (step.contains(QStringLiteral("stop"))) {
            finishPrompt(session, step.value(QStringLiteral("stop")).toString());
            return;
        }
    }
    finishPrompt(session, QStringLiteral("end_turn"));
}

bool listed(const char* key, const QString& method) {
    return script.value(QString::fromLatin1(key)).toArray().contains(method);
}

bool released() {
    return QFile::exists(qEnvironmentVariable("CURSOR_CONFIG_DIR") + QStringLiteral("/standin-release"));
}

void handle(const QJsonObject& message);

// Answers the held requests once the release file appears.
void watchRelease() {
    if (releaseWatched) return;
    releaseWatched = true;
    std::thread([] {
        while (!released()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard guard(handling);
        for (const QJsonObject& message : std::exchange(held, {})) handle(message);
    }).detach();
}

void handle(const QJsonObject& message) {
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    const QString session = params.value(QStringLiteral("sessionId")).toString();
    if (method.isEmpty()) { // an answer to our permission request
        for (auto it = prompts.begin(); it != prompts.end(); ++it)
            if (it->waitingFor == id.toString()) {
                it->waitingFor.clear();
                run(it.key());
                break;
            }
        return;
    }
    if (method == u"session/cancel") {
        if (prompts.contains(session) && !prompts[session].ignoreCancel)
            finishPrompt(session, QStringLiteral("cancelled"));
        return;
    }
    if (id.isUndefined() || listed("ignore", method)) return;
    if (const QJsonObject exitAt = script.value(QStringLiteral("exitAt")).toObject();
        exitAt.value(QStringLiteral("method")).toString() == method) {
        std::fputs(exitAt.value(QStringLiteral("stderr")).toString().toUtf8().constData(), stderr);
        std::fflush(stderr);
        std::exit(exitAt.value(QStringLiteral("status")).toInt(1));
    }
    if (listed("hold", method) && !released()) {
        held.push_back(message);
        watchRelease();
        return;
    }
    if (method == u"initialize")
        for (const QJsonValue& stray : script.value(QStringLiteral("strayAnswers")).toArray()) send(answer(stray, {}));
    if (listed("refuse", method)) {
        send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
              {QStringLiteral("id"), id},
              {QStringLiteral("error"),
               QJsonObject{{QStringLiteral("code"), -32000}, {QStringLiteral("message"), QStringLiteral("refused")}}}});
        return;
    }
    if (method == u"initialize" && script.value(QStringLiteral("authRequired")).toBool()) {
        const QJsonArray methods =
            script.contains(QStringLiteral("authMethods"))
                ? script.value(QStringLiteral("authMethods")).toArray()
                : QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("cursor_login")},
                                         {QStringLiteral("name"), QStringLiteral("Log in with Cursor")}}};
        send(answer(id, {{QStringLiteral("protocolVersion"), 1}, {QStringLiteral("authMethods"), methods}}));
        return;
    }
    auto authError = [&] {
        send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
              {QStringLiteral("id"), id},
              {QStringLiteral("error"),
               QJsonObject{{QStringLiteral("code"), -32000},
                           {QStringLiteral("message"), QStringLiteral("Authentication required")}}}});
    };
    if (method == u"authenticate") {
        if (script.value(QStringLiteral("acceptAuth")).toArray().contains(params.value(QStringLiteral("methodId")))) {
            signedIn = true;
            send(answer(id, {}));
        } else {
            authError();
        }
        return;
    }
    if (method == u"session/new" && script.value(QStringLiteral("authRequired")).toBool() && !signedIn) {
        authError();
        return;
    }
    if (method == u"session/new") {
        QJsonObject result{{QStringLiteral("sessionId"), QStringLiteral("sess-%1").arg(++sessionCounter)}};
        if (script.contains(QStringLiteral("models")))
            result.insert(QStringLiteral("models"), script.value(QStringLiteral("models")));
        result.insert(QStringLiteral("modes"), QJsonObject{{QStringLiteral("currentModeId"), QStringLiteral("ask")}});
        send(answer(id, result));
    } else if (method == u"session/prompt") {
        const QString question = params.value(QStringLiteral("prompt"))
                                     .toArray()
                                     .first()
                                     .toObject()
                                     .value(QStringLiteral("text"))
                                     .toString();
        prompts[session] = Prompt{id, script.value(QStringLiteral("prompts")).toObject().value(question).toArray()};
        run(session);
    } else {
        send(answer(id, {}));
    }
}

} // namespace

int main(int argc, char** argv) {
    const QString root = qEnvironmentVariable("CURSOR_CONFIG_DIR");
    logPath = root + QStringLiteral("/standin-log.jsonl");
    QFile file(root + QStringLiteral("/standin-script.json"));
    if (file.open(QIODevice::ReadOnly)) script = QJsonDocument::fromJson(file.readAll()).object();
    if (script.contains(QStringLiteral("exitAtStart"))) return script.value(QStringLiteral("exitAtStart")).toInt();
    if (script.contains(QStringLiteral("startError"))) {
        std::fputs((script.value(QStringLiteral("startError")).toString() + u'\n').toUtf8().constData(), stderr);
        return 1;
    }

    std::string first = argc > 1 ? argv[1] : "";
    if (first == "status") {
        const QJsonObject status = script.value(QStringLiteral("status")).toObject();
        std::this_thread::sleep_for(
            std::chrono::duration<double>(status.value(QStringLiteral("sleepSeconds")).toDouble()));
        std::cout << status.value(QStringLiteral("output")).toString().toStdString() << std::flush;
        return status.value(QStringLiteral("exit")).toInt();
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        std::lock_guard guard(handling);
        logLine(line);
        handle(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    }
    return 0;
}
