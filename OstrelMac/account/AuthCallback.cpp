#include "account/AuthCallback.h"

#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

namespace ostrel {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes strictly: a "%" not followed by two hex digits, or bytes that are not UTF-8,
// give nullopt.
std::optional<QString> percentDecoded(const QString& text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = hexValue(in[i + 1]);
        const int lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(out);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

struct QueryItem {
    QString name;
    std::optional<QString> value; // none for an item without "="
};

QList<QueryItem> queryItems(const QUrl& url) {
    QList<QueryItem> items;
    if (!url.hasQuery()) return items;
    for (const QString& piece : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        QueryItem item;
        item.name = percentDecoded(eq < 0 ? piece : piece.left(eq)).value_or(QString());
        if (eq >= 0) item.value = percentDecoded(piece.mid(eq + 1));
        items.append(std::move(item));
    }
    return items;
}

// The value of the first item of that name; none when it is missing or has no value.
std::optional<QString> firstValue(const QList<QueryItem>& items, const QString& name) {
    for (const QueryItem& item : items)
        if (item.name == name) return item.value;
    return std::nullopt;
}

bool isOurCallback(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("ostrel") && url.host() == QLatin1String("auth") &&
           url.path() == QLatin1String("/callback") && url.port() == -1 && url.userInfo().isEmpty();
}

bool isTokenName(const QString& name) {
    return name == u"access_token" || name == u"refresh_token" || name == u"provider_token" || name == u"id_token";
}

// The fragment comes from the text as received: QUrl rewrites a bad escape such as "%zz" as
// "%25zz".
bool namesAToken(const QString& callback, const QList<QueryItem>& items) {
    for (const QueryItem& item : items)
        if (isTokenName(item.name)) return true;
    const qsizetype hash = callback.indexOf(QLatin1Char('#'));
    if (hash < 0) return false;
    for (const QString& piece : callback.mid(hash + 1).split(QLatin1Char('&'))) {
        const QString key = piece.section(QLatin1Char('='), 0, 0);
        if (isTokenName(key) || isTokenName(percentDecoded(key).value_or(QString()))) return true;
    }
    return false;
}

} // namespace

std::optional<AuthCallback> AuthCallback::parse(const QString& callback) {
    const QUrl url(callback);
    if (!isOurCallback(url)) return std::nullopt;
    AuthCallback parsed;
    const QList<QueryItem> items = queryItems(url);
    parsed.code = firstValue(items, QStringLiteral("code"));
    parsed.carriesTokens = namesAToken(callback, items);
    return parsed;
}

} // namespace ostrel
