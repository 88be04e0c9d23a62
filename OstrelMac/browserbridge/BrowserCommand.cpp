#include "browserbridge/BrowserCommand.h"

#include "runtime/Error.h"
#include "runtime/json/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <array>

namespace ostrel {

namespace {

constexpr std::array<const char*, 17> kActionNames = {
    "ping",
    "findTab",
    "createTab",
    "navigate",
    "reload",
    "input",
    "click",
    "waitFor",
    "snapshot",
    "getSendButton",
    "uploadFile",
    "triggerFileInput",
    "uploadFilesBatch",
    "checkUploadStatus",
    "dismissDialog",
    "waitForUploadsComplete",
    "listTabs",
};

// Absent and null read as unset; any other type than the expected one fails the record.
bool present(const QJsonObject& o, const char* key) {
    const auto it = o.constFind(QLatin1String(key));
    return it != o.constEnd() && !it->isNull();
}

std::optional<QString> optString(const QJsonObject& o, const char* key) {
    if (!present(o, key)) return std::nullopt;
    return json::readString(o.value(QLatin1String(key)), QString::fromLatin1(key));
}

std::optional<qint64> optInt(const QJsonObject& o, const char* key) {
    if (!present(o, key)) return std::nullopt;
    return json::readInt64(o.value(QLatin1String(key)), QString::fromLatin1(key));
}

std::optional<bool> optBool(const QJsonObject& o, const char* key) {
    if (!present(o, key)) return std::nullopt;
    return json::readBool(o.value(QLatin1String(key)), QString::fromLatin1(key));
}

std::optional<QStringList> optStrings(const QJsonObject& o, const char* key) {
    if (!present(o, key)) return std::nullopt;
    const QString path = QString::fromLatin1(key);
    const QJsonArray array = json::readArray(o.value(QLatin1String(key)), path);
    QStringList out;
    for (qsizetype i = 0; i < array.size(); ++i) out.append(json::readString(array.at(i), json::childPath(path, i)));
    return out;
}

template <class T>
std::optional<QList<T>> optRecords(const QJsonObject& o, const char* key) {
    if (!present(o, key)) return std::nullopt;
    const QString path = QString::fromLatin1(key);
    const QJsonArray array = json::readArray(o.value(QLatin1String(key)), path);
    QList<T> out;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString itemPath = json::childPath(path, i);
        const QJsonObject item = json::readObject(array.at(i), itemPath);
        out.append(json::prefixed(itemPath, [&] { return T::fromJson(item); }));
    }
    return out;
}

QString required(const QJsonObject& o, const char* key) {
    if (!o.contains(QLatin1String(key))) throw DecodingError(QString::fromLatin1(key), QStringLiteral("missing"));
    return json::readString(o.value(QLatin1String(key)), QString::fromLatin1(key));
}

bool requiredBool(const QJsonObject& o, const char* key) {
    if (!o.contains(QLatin1String(key))) throw DecodingError(QString::fromLatin1(key), QStringLiteral("missing"));
    return json::readBool(o.value(QLatin1String(key)), QString::fromLatin1(key));
}

qint64 requiredInt(const QJsonObject& o, const char* key) {
    if (!o.contains(QLatin1String(key))) throw DecodingError(QString::fromLatin1(key), QStringLiteral("missing"));
    return json::readInt64(o.value(QLatin1String(key)), QString::fromLatin1(key));
}

void put(QJsonObject& o, const char* key, const std::optional<QString>& v) {
    if (v) o.insert(QLatin1String(key), *v);
}
void put(QJsonObject& o, const char* key, const std::optional<qint64>& v) {
    if (v) o.insert(QLatin1String(key), *v);
}
void put(QJsonObject& o, const char* key, const std::optional<bool>& v) {
    if (v) o.insert(QLatin1String(key), *v);
}
void put(QJsonObject& o, const char* key, const std::optional<QStringList>& v) {
    if (v) o.insert(QLatin1String(key), QJsonArray::fromStringList(*v));
}
template <class T>
void put(QJsonObject& o, const char* key, const std::optional<QList<T>>& v) {
    if (!v) return;
    QJsonArray array;
    for (const T& item : *v) array.append(item.toJson());
    o.insert(QLatin1String(key), array);
}

} // namespace

QString toString(BrowserCommand::Action action) {
    return QString::fromLatin1(kActionNames.at(static_cast<std::size_t>(action)));
}

std::optional<BrowserCommand::Action> browserActionFromString(const QString& text) {
    for (std::size_t i = 0; i < kActionNames.size(); ++i) {
        if (text == QLatin1String(kActionNames[i])) return static_cast<BrowserCommand::Action>(i);
    }
    return std::nullopt;
}

QJsonObject BrowserCommand::Params::toJson() const {
    QJsonObject o;
    put(o, "urlPattern", urlPattern);
    put(o, "tabId", tabId);
    put(o, "url", url);
    put(o, "selector", selector);
    put(o, "text", text);
    put(o, "submit", submit);
    put(o, "timeoutMs", timeoutMs);
    put(o, "filePaths", filePaths);
    put(o, "inputSelector", inputSelector);
    put(o, "triggerSelector", triggerSelector);
    put(o, "prevCount", prevCount);
    put(o, "urlPatterns", urlPatterns);
    return o;
}

BrowserCommand::Params BrowserCommand::Params::fromJson(const QJsonObject& o) {
    Params p;
    p.urlPattern = optString(o, "urlPattern");
    p.tabId = optInt(o, "tabId");
    p.url = optString(o, "url");
    p.selector = optString(o, "selector");
    p.text = optString(o, "text");
    p.submit = optBool(o, "submit");
    p.timeoutMs = optInt(o, "timeoutMs");
    p.filePaths = optStrings(o, "filePaths");
    p.inputSelector = optString(o, "inputSelector");
    p.triggerSelector = optString(o, "triggerSelector");
    p.prevCount = optInt(o, "prevCount");
    p.urlPatterns = optStrings(o, "urlPatterns");
    return p;
}

QJsonObject BrowserCommand::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("action"), toString(action));
    o.insert(QStringLiteral("params"), params.toJson());
    return o;
}

BrowserCommand BrowserCommand::fromJson(const QJsonObject& o) {
    BrowserCommand c;
    c.id = required(o, "id");
    const QString action = required(o, "action");
    const auto parsed = browserActionFromString(action);
    if (!parsed) throw DecodingError(QStringLiteral("action"), QStringLiteral("unknown action ") + action);
    c.action = *parsed;
    if (!o.contains(QStringLiteral("params"))) throw DecodingError(QStringLiteral("params"), QStringLiteral("missing"));
    const QJsonObject params = json::readObject(o.value(QStringLiteral("params")), QStringLiteral("params"));
    c.params = json::prefixed(QStringLiteral("params"), [&] { return Params::fromJson(params); });
    return c;
}

QByteArray BrowserCommand::encoded() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }

QJsonObject BatchFileResult::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("ok"), ok);
    put(o, "error", error);
    return o;
}

BatchFileResult BatchFileResult::fromJson(const QJsonObject& o) {
    BatchFileResult r;
    r.path = required(o, "path");
    r.ok = requiredBool(o, "ok");
    r.error = optString(o, "error");
    return r;
}

QJsonObject BrowserTabInfo::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("tabId"), tabId);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("url"), url);
    put(o, "favIconUrl", favIconUrl);
    o.insert(QStringLiteral("active"), active);
    put(o, "windowId", windowId);
    return o;
}

BrowserTabInfo BrowserTabInfo::fromJson(const QJsonObject& o) {
    BrowserTabInfo t;
    t.tabId = requiredInt(o, "tabId");
    t.title = required(o, "title");
    t.url = required(o, "url");
    t.favIconUrl = optString(o, "favIconUrl");
    t.active = requiredBool(o, "active");
    t.windowId = optInt(o, "windowId");
    return t;
}

QJsonObject BrowserResponse::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("ok"), ok);
    put(o, "type", type);
    put(o, "tabId", tabId);
    put(o, "url", url);
    put(o, "sessionId", sessionId);
    put(o, "selector", selector);
    put(o, "detected", detected);
    put(o, "found", found);
    put(o, "html", html);
    put(o, "error", error);
    put(o, "ts", ts);
    put(o, "uploaded", uploaded);
    put(o, "status", status);
    put(o, "detail", detail);
    put(o, "count", count);
    put(o, "dismissed", dismissed);
    put(o, "ready", ready);
    put(o, "total", total);
    put(o, "batchResults", batchResults);
    put(o, "tabs", tabs);
    return o;
}

BrowserResponse BrowserResponse::fromJson(const QJsonObject& o) {
    BrowserResponse r;
    r.id = required(o, "id");
    r.ok = requiredBool(o, "ok");
    r.type = optString(o, "type");
    r.tabId = optInt(o, "tabId");
    r.url = optString(o, "url");
    r.sessionId = optString(o, "sessionId");
    r.selector = optString(o, "selector");
    r.detected = optString(o, "detected");
    r.found = optBool(o, "found");
    r.html = optString(o, "html");
    r.error = optString(o, "error");
    r.ts = optInt(o, "ts");
    r.uploaded = optInt(o, "uploaded");
    r.status = optString(o, "status");
    r.detail = optString(o, "detail");
    r.count = optInt(o, "count");
    r.dismissed = optBool(o, "dismissed");
    r.ready = optBool(o, "ready");
    r.total = optInt(o, "total");
    r.batchResults = optRecords<BatchFileResult>(o, "batchResults");
    r.tabs = optRecords<BrowserTabInfo>(o, "tabs");
    return r;
}

} // namespace ostrel
