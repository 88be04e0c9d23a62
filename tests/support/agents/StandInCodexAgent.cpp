// A stand-in for the Codex command-line agent in the bridge tests, started as
// "standin_codex_agent <dir> app-server". It speaks the app-server's JSON lines on standard input
// and output and follows the script <dir>/standin-script.json; every line it receives is
// appended to <dir>/standin-log.jsonl, so a test sees exactly what the bridge sent, and
// {"endOfInput": true} when its input ends.
//
// Script members (all optional):
//   "exitAtStart": status        exit at once with that status
//   "startError": text           as the real program refusing to start: text on standard
//                                error, exit 1
//   "initialize": object         the result of "initialize" (default: a user agent of 0.150.0
//                                and <dir>/home as codexHome)
//   "replies": {method: reply}   {"result": value} or {"error": object}; "thread/start" defaults
//                                to a fresh thread, "thread/resume" to the asked thread
//   "pages": {method: {cursor: result}}   paged replies by the request's "cursor" ("" for none)
//   "ignore": [methods]          never answered
//   "exitAt": {"method": m, "stderr": text, "status": n}   on request m: text on standard
//                                error, then exit with n (default 1)
//   "turns": [[step...]...]      the steps of each "turn/start", in order; after them the steps
//                                of "everyTurn", else the reply, one delta "ok" and a completed
//                                turn:
//     {"reply": true}            answer "turn/start" now (first thing when no step says so)
//     {"replyTurnID": id}        the turn id of that reply ("" for none)
//     {"delta": text}            an item/agentMessage/delta of this thread and turn
//     {"deltas": n, "text": t}   n such deltas at once
//     {"notify": method, "params": object}   any notification (threadId and turnId filled in)
//     {"approval": method, "params": object} a server request, waits for its answer
//     {"sleepMs": n}
//     {"waitInterrupt": true}    waits for "turn/interrupt", then a turn/completed "interrupted"
//     {"complete": status, "error": message}   turn/completed (default "completed")
//     {"exit": status}           exits at once
//     {"partial": text}          writes text without a newline
//     {"bytes": n}               writes n bytes of "x" without a newline
//     {"hang": true}             does nothing more for this turn
//     {"lateStart": true}        as the real server: the turn has not started yet, so an
//                                interrupt is answered "no active turn to interrupt" (and the
//                                turn then starts: turn/started); the steps go on
//     {"started": true}          turn/started now
//     {"offline": n}             as the real server without network: n "error" notices with
//                                willRetry ("Reconnecting... i/5"), a "warning", then "waiting for
//                                network", and never a turn/completed

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

QJsonObject script;
QString logPath;
QString root;

void writeRaw(const std::string& bytes) { std::cout << bytes << std::flush; }

void send(const QJsonObject& message) {
    writeRaw(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString() + '\n');
}

void logLine(const std::string& line) {
    QFile log(logPath);
    if (log.open(QIODevice::Append)) {
        log.write(QByteArray::fromStdString(line) + '\n');
        log.flush();
    }
}

QString s(const char* text) { return QString::fromLatin1(text); }

struct Turn {
    QJsonValue requestID;
    QString threadID;
    QString turnID;
    QJsonArray steps;
    int next = 0;
    bool replied = false;
    QJsonValue waitingFor; // our own approval request
    bool waitingInterrupt = false;
    bool notStarted = false;
    bool done = false;
};

QList<Turn> turns;
int turnCounter = 0;
int requestCounter = 0;

void reply(const QJsonValue& id, const QJsonObject& body) {
    QJsonObject message = body;
    message.insert(s("id"), id);
    send(message);
}

void replyTurn(Turn& t) {
    if (t.replied) return;
    t.replied = true;
    QJsonObject turn;
    if (!t.turnID.isNull()) turn.insert(s("id"), t.turnID);
    reply(t.requestID, {{s("result"), QJsonObject{{s("turn"), turn}}}});
}

void notify(const Turn& t, const QString& method, QJsonObject params) {
    if (!params.contains(s("threadId"))) params.insert(s("threadId"), t.threadID);
    if (!params.contains(s("turnId")) && !params.contains(s("turn"))) params.insert(s("turnId"), t.turnID);
    send({{s("method"), method}, {s("params"), params}});
}

void complete(Turn& t, const QString& status, const QJsonValue& error) {
    QJsonObject turn{{s("id"), t.turnID}, {s("status"), status}};
    if (error.isString()) turn.insert(s("error"), QJsonObject{{s("message"), error}});
    notify(t, s("turn/completed"), {{s("turn"), turn}});
    t.done = true;
}

void run(Turn& t) {
    bool explicitReply = false;
    for (const auto& step : t.steps)
        if (step.toObject().contains(s("reply"))) explicitReply = true;
    if (!explicitReply) replyTurn(t);
    while (!t.done && t.next < t.steps.size()) {
        const QJsonObject step = t.steps[t.next++].toObject();
        if (step.contains(s("reply"))) {
            replyTurn(t);
        } else if (step.contains(s("delta"))) {
            notify(t, s("item/agentMessage/delta"), {{s("itemId"), s("msg-1")}, {s("delta"), step.value(s("delta"))}});
        } else if (step.contains(s("deltas"))) {
            const int count = step.value(s("deltas")).toInt();
            const QJsonValue text = step.value(s("text"));
            std::string batch;
            for (int i = 0; i < count; ++i) {
                const QJsonObject params{{s("threadId"), t.threadID},
                                         {s("turnId"), t.turnID},
                                         {s("itemId"), s("msg-1")},
                                         {s("delta"), text}};
                batch += QJsonDocument(QJsonObject{{s("method"), s("item/agentMessage/delta")}, {s("params"), params}})
                             .toJson(QJsonDocument::Compact)
                             .toStdString();
                batch += '\n';
            }
            writeRaw(batch);
        } else if (step.contains(s("notify"))) {
            notify(t, step.value(s("notify")).toString(), step.value(s("params")).toObject());
        } else if (step.contains(s("approval"))) {
            QJsonObject params = step.value(s("params")).toObject();
            if (!params.contains(s("threadId"))) params.insert(s("threadId"), t.threadID);
            if (!params.contains(s("turnId"))) params.insert(s("turnId"), t.turnID);
            const QJsonValue id = step.value(s("stringID")).toBool()
                                      ? QJsonValue(QString::number(900 + ++requestCounter).prepend(u's'))
                                      : QJsonValue(900 + ++requestCounter);
            t.waitingFor = id;
            send({{s("id"), id}, {s("method"), step.value(s("approval"))}, {s("params"), params}});
            return;
        } else if (step.contains(s("sleepMs"))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.value(s("sleepMs")).toInt()));
        } else if (step.contains(s("waitInterrupt"))) {
            t.waitingInterrupt = true;
            return;
        } else if (step.contains(s("complete"))) {
            complete(t, step.value(s("complete")).toString(), step.value(s("error")));
        } else if (step.contains(s("exit"))) {
            std::exit(step.value(s("exit")).toInt());
        } else if (step.contains(s("partial"))) {
            writeRaw(step.value(s("partial")).toString().toStdString());
        } else if (step.contains(s("bytes"))) {
            writeRaw(std::string(size_t(step.value(s("bytes")).toInt()), 'x'));
        } else if (step.contains(s("hang"))) {
            return;
        } else if (step.contains(s("lateStart"))) {
            t.notStarted = true;
        } else if (step.contains(s("started"))) {
            t.notStarted = false;
            notify(t, s("turn/started"),
                   {{s("turn"), QJsonObject{{s("id"), t.turnID}, {s("status"), s("inProgress")}}}});
        } else if (step.contains(s("offline"))) {
            const int count = step.value(s("offline")).toInt();
            auto retry = [&](const QString& message) {
                notify(t, s("error"),
                       {{s("error"), QJsonObject{{s("message"), message},
                                                 {s("additionalDetails"), s("stream disconnected before completion")}}},
                        {s("willRetry"), true}});
            };
            for (int i = 1; i <= count; ++i) retry(s("Reconnecting... %1/5").arg(i));
            send({{s("method"), s("warning")},
                  {s("params"), QJsonObject{{s("threadId"), t.threadID},
                                            {s("message"), s("Falling back from WebSockets to HTTPS transport.")}}}});
            retry(s("Reconnecting... waiting for network"));
            return;
        }
    }
}

bool listed(const char* key, const QString& method) { return script.value(s(key)).toArray().contains(method); }

QJsonObject defaultReply(const QString& method, const QJsonObject& params) {
    if (method == u"initialize")
        return {{s("result"), script.contains(s("initialize"))
                                  ? script.value(s("initialize"))
                                  : QJsonValue(QJsonObject{{s("userAgent"), s("codex_cli_rs/0.150.0 (Linux)")},
                                                           {s("codexHome"), root + s("/home")}})}};
    if (method == u"thread/start")
        return {
            {s("result"),
             QJsonObject{{s("thread"), QJsonObject{{s("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}}}}}};
    if (method == u"thread/resume")
        return {{s("result"), QJsonObject{{s("thread"), QJsonObject{{s("id"), params.value(s("threadId"))}}}}}};
    return {{s("result"), QJsonObject()}};
}

void handleRequest(const QJsonValue& id, const QString& method, const QJsonObject& params) {
    if (listed("ignore", method)) return;
    if (const QJsonObject exitAt = script.value(s("exitAt")).toObject();
        exitAt.value(s("method")).toString() == method) {
        std::fputs(exitAt.value(s("stderr")).toString().toUtf8().constData(), stderr);
        std::fflush(stderr);
        std::exit(exitAt.value(s("status")).toInt(1));
    }
    if (method == u"turn/start") {
        const QJsonArray scripted = script.value(s("turns")).toArray();
        Turn t;
        t.requestID = id;
        t.threadID = params.value(s("threadId")).toString();
        t.turnID = s("turn-") + QString::number(++turnCounter);
        t.steps = turnCounter <= scripted.size() ? scripted[turnCounter - 1].toArray()
                  : script.contains(s("everyTurn"))
                      ? script.value(s("everyTurn")).toArray()
                      : QJsonArray{QJsonObject{{s("delta"), s("ok")}}, QJsonObject{{s("complete"), s("completed")}}};
        for (const auto& step : t.steps)
            if (step.toObject().contains(s("replyTurnID")))
                t.turnID = step.toObject().value(s("replyTurnID")).toString();
        turns.append(t);
        run(turns.last());
        return;
    }
    if (method == u"turn/interrupt") {
        for (auto& t : turns)
            if (t.notStarted && !t.done && t.turnID == params.value(s("turnId")).toString()) {
                reply(id, {{s("error"),
                            QJsonObject{{s("code"), -32600}, {s("message"), s("no active turn to interrupt")}}}});
                t.notStarted = false;
                notify(t, s("turn/started"),
                       {{s("turn"), QJsonObject{{s("id"), t.turnID}, {s("status"), s("inProgress")}}}});
                return;
            }
        reply(id, {{s("result"), QJsonObject()}});
        for (auto& t : turns)
            if (t.waitingInterrupt && !t.done && t.turnID == params.value(s("turnId")).toString()) {
                t.waitingInterrupt = false;
                complete(t, s("interrupted"), {});
            }
        return;
    }
    const QJsonObject pages = script.value(s("pages")).toObject().value(method).toObject();
    if (!pages.isEmpty()) {
        const QJsonValue page = pages.value(params.value(s("cursor")).toString());
        reply(id, {{s("result"), page}});
        return;
    }
    const QJsonObject replies = script.value(s("replies")).toObject();
    reply(id, replies.contains(method) ? replies.value(method).toObject() : defaultReply(method, params));
}

void handleAnswer(const QJsonValue& id) {
    for (auto& t : turns)
        if (!t.done && t.waitingFor == id) {
            t.waitingFor = QJsonValue();
            run(t);
            return;
        }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[2]) != "app-server") return 2;
    root = QString::fromLocal8Bit(argv[1]);
    logPath = root + s("/standin-log.jsonl");
    QFile file(root + s("/standin-script.json"));
    if (file.open(QIODevice::ReadOnly)) script = QJsonDocument::fromJson(file.readAll()).object();
    if (script.contains(s("exitAtStart"))) return script.value(s("exitAtStart")).toInt();
    if (script.contains(s("startError"))) {
        std::fputs((script.value(s("startError")).toString() + u'\n').toUtf8().constData(), stderr);
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        logLine(line);
        const QJsonObject message = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QJsonValue id = message.value(s("id"));
        const QString method = message.value(s("method")).toString();
        if (!method.isEmpty() && !id.isUndefined())
            handleRequest(id, method, message.value(s("params")).toObject());
        else if (method.isEmpty() && !id.isUndefined())
            handleAnswer(id);
    }
    logLine("{\"endOfInput\":true}");
    return 0;
}
