#include "transport/ServerSentEventReader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <utility>

namespace ostrel {

namespace {

const QString kEventPrefix = QStringLiteral("event: ");
const QString kDataPrefix = QStringLiteral("data: ");

// The first CR or LF at or after `from`, or -1.
qsizetype findLineEnd(QByteArrayView bytes, qsizetype from) {
    const char* data = bytes.data();
    for (qsizetype i = from; i < bytes.size(); ++i)
        if (data[i] == '\n' || data[i] == '\r') return i;
    return -1;
}

} // namespace

void ServerSentEventReader::appendPart(QByteArrayView part) {
    if (dropping_) return;
    if (pending_.size() + part.size() > maxLineBytes_) {
        dropping_ = true;
        pending_.clear();
        pending_.squeeze();
        return;
    }
    pending_.append(part);
}

void ServerSentEventReader::endLine(QList<QString>& out) {
    if (dropping_) {
        dropping_ = false;
        ++droppedLines_;
        return;
    }
    out.append(QString::fromUtf8(pending_));
    pending_.clear();
}

QList<QString> ServerSentEventReader::feed(QByteArrayView bytes) {
    QList<QString> out;
    qsizetype pos = 0;
    if (skipLineFeed_ && !bytes.isEmpty()) {
        skipLineFeed_ = false;
        if (bytes.front() == '\n') pos = 1;
    }
    while (pos < bytes.size()) {
        const qsizetype end = findLineEnd(bytes, pos);
        if (end < 0) {
            appendPart(bytes.sliced(pos));
            break;
        }
        if (pending_.isEmpty() && !dropping_ && end - pos <= maxLineBytes_) {
            // The usual case: the whole line is in this piece.
            out.append(QString::fromUtf8(bytes.sliced(pos, end - pos)));
        } else {
            appendPart(bytes.sliced(pos, end - pos));
            endLine(out);
        }
        pos = end + 1;
        if (bytes[end] == '\r') {
            if (pos == bytes.size())
                skipLineFeed_ = true;
            else if (bytes[pos] == '\n')
                ++pos;
        }
    }
    return out;
}

QList<QString> ServerSentEventReader::finish() {
    QList<QString> out;
    skipLineFeed_ = false;
    if (!pending_.isEmpty() || dropping_) endLine(out);
    return out;
}

std::optional<ServerSentEventReader::Event> ServerSentEventReader::readLine(QStringView line) {
    if (line.isEmpty()) {
        eventName_.clear();
        return std::nullopt;
    }
    if (line.startsWith(kEventPrefix)) {
        eventName_ = line.sliced(kEventPrefix.size()).toString();
        return std::nullopt;
    }
    if (line.startsWith(kDataPrefix)) {
        if (eventName_.isEmpty()) return std::nullopt;
        return Event{eventName_, line.sliced(kDataPrefix.size()).toString()};
    }
    return std::nullopt;
}

std::optional<QJsonObject> ServerSentEventReader::jsonObject(const QString& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QHash<QString, QString>> ServerSentEventReader::objectOfTexts(const QString& data) {
    const std::optional<QJsonObject> object = jsonObject(data);
    if (!object) return std::nullopt;
    QHash<QString, QString> texts;
    texts.reserve(object->size());
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        texts.insert(it.key(), it.value().toString());
    }
    return texts;
}

} // namespace ostrel
