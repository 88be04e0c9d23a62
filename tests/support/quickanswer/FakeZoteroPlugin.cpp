#include "support/quickanswer/FakeZoteroPlugin.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

namespace ostrel::test {

FakeZoteroPlugin::FakeZoteroPlugin(QString token) : token_(std::move(token)) {
    server_.setHandler([this](const ScriptedHttpServer::Request& request) -> std::optional<Response> {
        const QUrl url(QString::fromLatin1(request.path));
        if (request.header("X-Ostrel-Token").value_or(QByteArray()) != token_.toUtf8())
            return Response::json(401, R"({"ok":false,"error":"bad_params","message":"unpaired"})");
        if (const auto responder = responders_.constFind(url.path()); responder != responders_.cend())
            if (std::optional<Response> answer = (*responder)(QUrlQuery(url))) return answer;
        if (const auto fixture = fixtures_.constFind(url.path()); fixture != fixtures_.cend()) return *fixture;
        return std::nullopt;
    });
}

QUrl FakeZoteroPlugin::baseURL() const { return server_.url(QString()); }

void FakeZoteroPlugin::serve(const QString& path, const QJsonObject& body, std::chrono::milliseconds delay) {
    serve(path, Response::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact)).after(delay));
}

void FakeZoteroPlugin::serve(const QString& path, Response response) { fixtures_.insert(path, std::move(response)); }

void FakeZoteroPlugin::respond(const QString& path, Responder responder) {
    responders_.insert(path, std::move(responder));
}

QList<ScriptedHttpServer::Request> FakeZoteroPlugin::requestsTo(const QString& path) const {
    QList<ScriptedHttpServer::Request> out;
    for (const auto& r : server_.requests())
        if (QUrl(QString::fromLatin1(r.path)).path() == path) out.append(r);
    return out;
}

std::unique_ptr<ZoteroLaneClient> FakeZoteroPlugin::client(Clock* clock) const {
    const QString token = token_;
    return std::make_unique<ZoteroLaneClient>(baseURL(), ZoteroLaneTransport::live(), ZoteroLaneTimeouts{},
                                              ZoteroPairingTokenProvider{[token] { return token + QLatin1Char('\n'); }},
                                              clock);
}

QJsonObject FakeZoteroPlugin::contextReply(qint64 ts) {
    return QJsonObject{
        {"ok", true},
        {"schemaVersion", "ostrel.zotero.v2"},
        {"ts", ts},
        {"reader", QJsonObject{{"present", true}, {"readerType", "pdf"}}},
        {"item", QJsonObject{{"key", "ITEM1"}, {"libraryID", 1}, {"title", "Attention in reading"}, {"year", "2024"}}},
        {"attachment", QJsonObject{{"key", "PDF1"}, {"fileName", "reading.pdf"}}},
        {"page", QJsonObject{{"index", 3}, {"label", "4"}, {"count", 12}}},
        {"selection", QJsonObject{{"present", false}}},
        {"capture", QJsonObject{{"present", false}}},
        {"anchor", QJsonObject{{"present", true}, {"pageIndex", 3}, {"x", 120.5}, {"y", 300}, {"ageMs", 200}}},
        {"sdt", QJsonObject{{"available", true}, {"cached", true}}},
    };
}

QJsonObject FakeZoteroPlugin::cropReply(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(240, 236, 226));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QJsonObject{{"ok", true},
                       {"pngBase64", QString::fromLatin1(png.toBase64())},
                       {"width", width},
                       {"height", height},
                       {"ms", 12}};
}

QJsonObject FakeZoteroPlugin::errorReply(const QString& code, const std::optional<QString>& message) {
    QJsonObject reply{{"ok", false}, {"error", code}};
    if (message) reply.insert("message", *message);
    return reply;
}

} // namespace ostrel::test
