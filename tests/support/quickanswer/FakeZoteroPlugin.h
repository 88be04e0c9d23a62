#pragma once
// A stand-in for the Zotero plug-in: the "/ostrel/..." endpoints on 127.0.0.1, answering from
// fixtures. It checks the pairing token like the plug-in would (401 without it), and each path
// can be given a reply, a delay, a broken body or a dropped connection. Real time.

#include "quickanswer/ZoteroLaneClient.h"
#include "support/foundation/ScriptedHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <memory>

namespace ostrel::test {

class FakeZoteroPlugin {
public:
    using Response = ScriptedHttpServer::Response;
    // The reply to one request, from its query; nullopt falls through to the path's fixture.
    using Responder = std::function<std::optional<Response>(const QUrlQuery& query)>;

    explicit FakeZoteroPlugin(QString token = QStringLiteral("pairing-token"));

    QUrl baseURL() const;
    const QString& token() const { return token_; }

    // The reply of every request to `path` ("/ostrel/crop"), after `delay`.
    void serve(const QString& path, const QJsonObject& body, std::chrono::milliseconds delay = {});
    void serve(const QString& path, Response response);
    void respond(const QString& path, Responder responder);

    // Requests received, with their path (query included) and headers.
    const QList<ScriptedHttpServer::Request>& requests() const { return server_.requests(); }
    QList<ScriptedHttpServer::Request> requestsTo(const QString& path) const;

    // A client of this plug-in with the live transport and this plug-in's token.
    std::unique_ptr<ZoteroLaneClient> client(Clock* clock = nullptr) const;

    // Fixtures.
    static QJsonObject contextReply(qint64 ts = 1'760'000'000'000);
    static QJsonObject cropReply(int width, int height);
    static QJsonObject errorReply(const QString& code, const std::optional<QString>& message = std::nullopt);

private:
    QString token_;
    ScriptedHttpServer server_;
    QHash<QString, Response> fixtures_;
    QHash<QString, Responder> responders_;
};

} // namespace ostrel::test
