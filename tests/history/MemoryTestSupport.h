#pragma once
// Packets and raw SQL for the memory database tests.

#include "backend/MemoryPacket.h"
#include "history/SQLiteDatabase.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <stdexcept>

namespace ostrel::test {

[[noreturn]] inline void throwRaw(SQLiteFailure, const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// A connection of the test's own, as an outside reader or a damaged file would be made.
inline SQLiteDatabase rawDatabase(const QString& path) { return SQLiteDatabase(path, &throwRaw); }

// The first column of the first row as text ("" for none or NULL).
inline QString scalar(const QString& path, const QString& sql) {
    SQLiteDatabase db = rawDatabase(path);
    SQLiteStatement st = db.prepare(sql);
    return st.step() ? st.columnText(0) : QString();
}

// Copies the row of memory `sourceID` `count` times in one statement, as memory "<prefix>i" of
// history item "<historyPrefix>i" (i from 1); `status` is an SQL expression over i. Thousands of
// rows in a moment, where one upsert each would take minutes.
inline void cloneMemoryRows(const QString& path, const QString& sourceID, int count, const QString& prefix,
                            const QString& status = QStringLiteral("status"),
                            const QString& historyPrefix = QStringLiteral("h-")) {
    SQLiteDatabase db = rawDatabase(path);
    QStringList columns;
    {
        SQLiteStatement st = db.prepare("SELECT name FROM pragma_table_info('recent_memory');");
        while (st.step()) columns << st.columnText(0);
    }
    QStringList values;
    for (const QString& column : columns) {
        if (column == QLatin1String("memory_id"))
            values << QStringLiteral("'%1' || i").arg(prefix);
        else if (column == QLatin1String("history_item_id"))
            values << QStringLiteral("'%1' || i").arg(historyPrefix);
        else if (column == QLatin1String("status"))
            values << status;
        else
            values << column;
    }
    SQLiteStatement st =
        db.prepare(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                  "INSERT INTO recent_memory (%1) SELECT %2 FROM recent_memory, n WHERE memory_id = ?;")
                       .arg(columns.join(QLatin1Char(',')), values.join(QLatin1Char(','))));
    st.bind(1, count);
    st.bind(2, sourceID);
    st.run();
}

inline QDateTime utcDate(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// An active, visible Quick Answer packet without organizer output, made at `created`.
inline MemoryPacket makePacket(const QString& memoryID, const QString& historyItemID,
                               const QDateTime& created = utcDate("2025-03-04T05:06:07Z")) {
    MemoryPacket p;
    p.schemaVersion = 1;
    p.memoryID = memoryID;
    p.historyItemID = historyItemID;
    p.createdAt = created;
    p.source.type = MemoryPacket::Source::Kind::quickAnswer;
    p.content.userQuestion = QStringLiteral("question of ") + memoryID;
    p.content.answerSummary = QStringLiteral("answer of ") + memoryID;
    p.systemTags = {QStringLiteral("memory_layer:now")};
    return p;
}

inline OrganizerOutput makeOrganizer(const QString& visualText = QStringLiteral("Ardea cinerea")) {
    OrganizerOutput o;
    o.title = QStringLiteral("Grey heron");
    o.summary = QStringLiteral("Identified a grey heron.");
    o.semanticTags = {QStringLiteral("birds")};
    o.entities = {{QStringLiteral("Grey heron"), QStringLiteral("species"), 0.5}};
    o.intent = QStringLiteral("identify");
    o.sensitivity = OrganizerOutput::Sensitivity::private_;
    o.importance = OrganizerOutput::Importance::high;
    o.shouldPromoteToLongTerm = true;
    o.recallPhrases = {QStringLiteral("that heron")};
    o.visualText = visualText;
    return o;
}

} // namespace ostrel::test
