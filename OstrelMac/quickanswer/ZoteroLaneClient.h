#pragma once
// The loopback Zotero plug-in the paper lane reads: the open paper's context. The plug-in runs on
// this machine only; its answer is read, never trusted to name anything outside its own fields.

#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

namespace ostrel {

// The paper-lane snapshot: the plug-in's whole answer, kept as it came. Empty when no snapshot
// is available.
struct ZoteroContextResponse {
    QJsonObject object;

    // The open item's key; empty without one.
    QString itemIdentity() const;
    // A reader and an item, and the item's identity.
    bool isUsable() const;
    friend bool operator==(const ZoteroContextResponse&, const ZoteroContextResponse&) = default;
};

class ZoteroLaneClient {
public:
    static inline const QString contextPath = QStringLiteral("/ostrel/context");
    static constexpr std::chrono::milliseconds contextTimeout{150};

    static ZoteroLaneClient& shared();

    // The plug-in's address; only a loopback address is used.
    QUrl baseURL{QStringLiteral("http://127.0.0.1:23119")};

    // GET on the plug-in; throws URLError (timed out, refused), or DecodingError for an answer
    // that is not a JSON object with status 200.
    QCoro::Task<ZoteroContextResponse> get(QString path, std::chrono::milliseconds timeout,
                                           CancellationToken token = {});
};

} // namespace ostrel
