#pragma once
// The reader every Quick Answer stream shares: it turns the body of a "text/event-stream" reply
// into events while the body arrives, and keeps nothing but the current event name and the
// unfinished last line.
//
//   ServerSentEventReader reader;
//   for (const QString& line : reader.feed(bytes))          // as each piece of the body arrives
//       if (auto event = reader.readLine(line)) handle(*event);
//   for (const QString& line : reader.finish()) ...          // the rest once the body ended
//
// Lines end at LF, CRLF or a lone CR (a CR that ends one piece waits for the next, so a CRLF
// split across pieces is one line end); empty lines are delivered. Each whole line is decoded as
// UTF-8, so a character split across pieces stays whole. A line longer than the cap is dropped
// whole instead of growing the buffer without bound.
//
// The rules for a line: an empty line clears the event name; "event: " (with the blank) sets it
// to the rest of the line, unchanged; "data: " (with the blank) makes one event of the current
// name whose data is the rest of the line, unchanged (data lines are never joined, and the name
// stays); a data line while the name is empty, and every other line, is ignored.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

class ServerSentEventReader {
public:
    struct Event {
        QString name;
        QString data;
        bool operator==(const Event&) const = default;
    };

    // A reference preview image travels in one data line: room for several megabytes of Base64.
    static constexpr qsizetype kMaxLineBytes = 32 * 1024 * 1024;

    explicit ServerSentEventReader(qsizetype maxLineBytes = kMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // The lines that `bytes` completes, in order, without their terminators.
    QList<QString> feed(QByteArrayView bytes);
    // The unterminated rest once the body ended, as a last line (nothing when there is none).
    QList<QString> finish();

    // Applies one line; returns the event a data line makes.
    std::optional<Event> readLine(QStringView line);

    const QString& eventName() const { return eventName_; }
    // Over-long lines thrown away so far.
    qsizetype droppedLines() const { return droppedLines_; }

    // The payload parsed as JSON whose top level is an object.
    static std::optional<QJsonObject> jsonObject(const QString& data);
    // A JSON object whose values are all strings; one value of another kind makes the whole
    // payload unusable.
    static std::optional<QHash<QString, QString>> objectOfTexts(const QString& data);

private:
    void appendPart(QByteArrayView part);
    void endLine(QList<QString>& out);

    qsizetype maxLineBytes_;
    QByteArray pending_;
    bool dropping_ = false;     // the current line went over the cap
    bool skipLineFeed_ = false; // the last piece ended with a CR
    qsizetype droppedLines_ = 0;
    QString eventName_;
};

} // namespace ostrel
