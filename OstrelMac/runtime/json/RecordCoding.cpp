#include "runtime/json/RecordCoding.h"

#include <QHash>
#include <QSet>

namespace ostrel {

namespace {

QString toSnakeUncached(QStringView name) {
    QString out;
    out.reserve(name.size() + 4);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = name[i];
        if (i > 0 && c.isUpper()) {
            const QChar prev = name[i - 1];
            // A new word starts at a capital after a lower-case letter, and at the last capital of a
            // run of capitals when a lower-case letter follows ("URLString" -> "url_string").
            const bool afterLower = prev.isLower();
            const bool endsRun = prev.isUpper() && i + 1 < n && name[i + 1].isLower();
            if (afterLower || endsRun) out.append(QLatin1Char('_'));
        }
        out.append(c.toLower());
    }
    return out;
}

QString fromSnakeUncached(QStringView key) {
    qsizetype first = 0;
    while (first < key.size() && key[first] == QLatin1Char('_')) ++first;
    if (first == key.size()) return key.toString();
    qsizetype last = key.size() - 1;
    while (last > first && key[last] == QLatin1Char('_')) --last;
    const QStringView middle = key.sliced(first, last - first + 1);
    if (!middle.contains(QLatin1Char('_'))) return key.toString();

    QString out;
    out.reserve(key.size());
    out.append(key.first(first));
    bool firstPart = true;
    for (QStringView part : middle.tokenize(QLatin1Char('_'))) {
        if (firstPart) {
            out.append(part.toString().toLower());
            firstPart = false;
        } else if (!part.isEmpty()) {
            out.append(part.first(1).toString().toUpper());
            out.append(part.sliced(1).toString().toLower());
        }
    }
    out.append(key.sliced(last + 1));
    return out;
}

// Record keys are a small fixed set, so each thread remembers its conversions. Reply keys come from
// the peer, so the cache is bounded rather than trusted to stay small.
QString cached(QHash<QString, QString>& cache, QStringView key, QString (*convert)(QStringView)) {
    // A non-owning QString is enough to look up; only a miss copies the key.
    const QString probe = QString::fromRawData(key.data(), key.size());
    const auto it = cache.constFind(probe);
    if (it != cache.cend()) return it.value();
    if (cache.size() >= 4096) cache.clear();
    QString converted = convert(key);
    cache.insert(key.toString(), converted);
    return converted;
}

} // namespace

QString convertToSnakeCase(QStringView keyName) {
    thread_local QHash<QString, QString> cache;
    return cached(cache, keyName, &toSnakeUncached);
}

QString convertFromSnakeCase(QStringView key) {
    thread_local QHash<QString, QString> cache;
    return cached(cache, key, &fromSnakeUncached);
}

QString RecordWriter::wireKey(QStringView keyName) const {
    return coding_ == KeyCoding::backend ? convertToSnakeCase(keyName) : keyName.toString();
}

RecordReader::RecordReader(const QJsonObject& object, KeyCoding coding) : coding_(coding), object_(object) {
    if (coding_ != KeyCoding::backend) return;
    converted_.reserve(static_cast<std::size_t>(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it)
        converted_.emplace_back(convertFromSnakeCase(it.key()), it.value());
}

QJsonValue RecordReader::value(QStringView keyName) const {
    if (coding_ == KeyCoding::plain) return object_.value(keyName);
    for (const auto& [key, value] : converted_)
        if (key == keyName) return value;
    // A record that declares its wire keys in snake_case reads its own output back.
    if (keyName.contains(QLatin1Char('_'))) return object_.value(keyName);
    return QJsonValue(QJsonValue::Undefined);
}

bool RecordReader::has(QStringView keyName) const {
    const QJsonValue v = value(keyName);
    return !v.isUndefined() && !v.isNull();
}

QString RecordReader::pathFor(QStringView keyName) const {
    // Name the key as the peer writes it.
    return coding_ == KeyCoding::backend ? convertToSnakeCase(keyName) : keyName.toString();
}

namespace json {

void writeOrdered(OrderedJsonWriter& out, const QJsonValue& value, const KeyOrderShape& shape) {
    static const KeyOrderShape plain;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        out.beginArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            writeOrdered(out, array.at(i), size_t(i) < shape.items.size() ? shape.items[size_t(i)] : plain);
        out.endArray();
        return;
    }
    if (!value.isObject()) {
        out.value(value);
        return;
    }
    const QJsonObject object = value.toObject();
    auto fieldShape = [&](const QString& key) -> const KeyOrderShape& {
        for (const KeyOrderShape::Field& field : shape.fields)
            if (field.key == key) return field.shape;
        return plain;
    };
    out.beginObject();
    QSet<QString> written;
    if (shape.record) {
        for (const KeyOrderShape::Field& field : shape.fields) {
            const auto it = object.constFind(field.key);
            if (it == object.constEnd() || written.contains(field.key)) continue;
            written.insert(field.key);
            out.key(field.key);
            writeOrdered(out, it.value(), field.shape);
        }
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (written.contains(it.key())) continue;
        out.key(it.key());
        writeOrdered(out, it.value(), fieldShape(it.key()));
    }
    out.endObject();
}

} // namespace json

} // namespace ostrel
