#include "history/QuickAnswerDeliveryRecord.h"
#include "history/HistoryItem.h"
#include "runtime/Text.h"
#include "support/runtime/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using Record = QuickAnswerDeliveryRecord;
using Stage = Record::Stage;
using Event = Record::Event;

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
QDateTime at(int seconds) { return t0.addSecs(seconds); }

const QuickAnswerModelSelection kChosen{QuickAnswerProviderID::codex, "gpt-5", "GPT-5", "high"};
const QuickAnswerModelSelection kRerouted{QuickAnswerProviderID::codex, "gpt-5-mini", "gpt-5-mini", std::nullopt};

Record::Destination destination() {
    Record::Destination d;
    d.providerID = QuickAnswerProviderID::codex;
    d.selection = kChosen;
    d.conversationID = "conv";
    d.existingSessionID = "thread-0";
    return d;
}

Record fresh() { return Record::make("turn-1", destination(), t0); }

// Events applied one second apart, starting at second 1.
Record run(std::initializer_list<Event> events, Record record = fresh()) {
    int second = 0;
    for (const Event& e : events) record.apply(e, at(++second));
    return record;
}

QuickAnswerFailureRecord lost() { return QuickAnswerFailureRecord{QString("lost"), {}, {}, {}, {}, {}, {}}; }

TEST(QuickAnswerDeliveryRecordTest, ReducerTable) {
    struct Case {
        const char* name;
        std::initializer_list<Event> events;
        std::function<void(const Record&)> check;
    };
    const Case cases[] = {
        {"a fresh record starts transcribing, owned by this run",
         {},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::transcribing);
             EXPECT_EQ(r.lastActiveStage, Stage::transcribing);
             EXPECT_EQ(r.ownerRuntimeID, Record::currentRuntimeID());
             EXPECT_EQ(r.startedAt, r.updatedAt);
         }},
        {"prepared replaces the destination; prepared after connecting moves back",
         {Event::connecting(), Event::prepared(Record::Destination{QuickAnswerProviderID::claudeCode})},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::preparing);
             EXPECT_EQ(r.destination.providerID, QuickAnswerProviderID::claudeCode);
         }},
        {"prepared and connecting after the submission are ignored",
         {Event::submissionStarted(), Event::prepared(Record::Destination{}), Event::connecting()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::submitting);
             EXPECT_EQ(r.destination, destination());
             EXPECT_EQ(r.updatedAt, at(1));
         }},
        {"sessionReady stores a new id only; the stage stays",
         {Event::connecting(), Event::sessionReady("s1"), Event::sessionReady(""), Event::sessionReady("s1")},
         [](const Record& r) {
             EXPECT_EQ(r.providerSessionID, QStringLiteral("s1"));
             EXPECT_EQ(r.stage, Stage::connecting);
             EXPECT_EQ(r.updatedAt, at(2));
         }},
        {"accepted without ids fills times, session and selection from the destination",
         {Event::accepted()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::accepted);
             EXPECT_EQ(r.acceptedAt, at(1));
             EXPECT_EQ(r.submittedAt, at(1));
             EXPECT_EQ(r.providerSessionID, QStringLiteral("thread-0"));
             EXPECT_EQ(r.actualSelection, kChosen);
         }},
        {"the same acceptance twice is ignored; a new turn id is taken",
         {Event::accepted("A", "B"), Event::accepted("A", "B"), Event::accepted("A", "C")},
         [](const Record& r) {
             EXPECT_EQ(r.providerSessionID, QStringLiteral("A"));
             EXPECT_EQ(r.providerTurnID, QStringLiteral("C"));
             EXPECT_EQ(r.acceptedAt, at(1));
             EXPECT_EQ(r.updatedAt, at(3));
         }},
        {"a late acceptance never pulls an answering record back, but stores its ids",
         {Event::answering(), Event::accepted("S", "T")},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::answering);
             EXPECT_EQ(r.lastActiveStage, Stage::answering);
             EXPECT_EQ(r.providerSessionID, QStringLiteral("S"));
             EXPECT_EQ(r.providerTurnID, QStringLiteral("T"));
         }},
        {"an empty session id in an acceptance is never stored",
         {Event::accepted(QString(""), std::nullopt)},
         [](const Record& r) { EXPECT_EQ(r.providerSessionID, QStringLiteral("thread-0")); }},
        {"submission after acceptance keeps the first time and the stage",
         {Event::accepted(), Event::submissionStarted()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::accepted);
             EXPECT_EQ(r.submittedAt, at(1));
         }},
        {"modelResolved replaces the selection only when it differs",
         {Event::answering(), Event::modelResolved(kRerouted), Event::modelResolved(kRerouted)},
         [](const Record& r) {
             EXPECT_EQ(r.actualSelection, kRerouted);
             EXPECT_EQ(r.updatedAt, at(2));
         }},
        {"answering twice changes nothing; approval and answering alternate",
         {Event::answering(), Event::answering(), Event::waitingForApproval(), Event::answering()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::answering);
             EXPECT_EQ(r.updatedAt, at(4));
             EXPECT_EQ(r.acceptedAt, at(1));
         }},
        {"completed while preparing fills every time with its own",
         {Event::prepared(destination()), Event::completed()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::completed);
             EXPECT_EQ(r.acceptedAt, at(2));
             EXPECT_EQ(r.submittedAt, at(2));
             EXPECT_EQ(r.finishedAt, at(2));
             EXPECT_EQ(r.lastActiveStage, Stage::preparing);
         }},
        {"an uncertain failure after sending, before acceptance, is unconfirmed",
         {Event::submissionStarted(), Event::failed(lost(), true)},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::unconfirmed);
             EXPECT_EQ(r.failure, lost());
             EXPECT_EQ(r.lastActiveStage, Stage::submitting);
         }},
        {"an uncertain failure of a question never sent is failed",
         {Event::failed(lost(), true)},
         [](const Record& r) { EXPECT_EQ(r.stage, Stage::failed); }},
        {"an uncertain failure after acceptance is failed",
         {Event::accepted(), Event::failed(lost(), true)},
         [](const Record& r) { EXPECT_EQ(r.stage, Stage::failed); }},
        {"a certain failure after sending is failed",
         {Event::submissionStarted(), Event::failed(lost(), false)},
         [](const Record& r) { EXPECT_EQ(r.stage, Stage::failed); }},
        {"cancelled ends the record",
         {Event::connecting(), Event::cancelled()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::cancelled);
             EXPECT_EQ(r.finishedAt, at(2));
             EXPECT_EQ(r.lastActiveStage, Stage::connecting);
         }},
        {"interrupted after sending but before acceptance is unconfirmed",
         {Event::submissionStarted(), Event::interrupted()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::unconfirmed);
             EXPECT_EQ(r.finishedAt, at(2));
             EXPECT_EQ(r.lastActiveStage, Stage::submitting);
         }},
        {"interrupted before anything happened is interrupted",
         {Event::interrupted()},
         [](const Record& r) {
             EXPECT_EQ(r.stage, Stage::interrupted);
             EXPECT_EQ(r.lastActiveStage, Stage::transcribing);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(run(c.events));
    }
}

TEST(QuickAnswerDeliveryRecordTest, ATerminalRecordNeverChangesAgain) {
    const Record done = run({Event::answering(), Event::completed()});
    for (const Event& e : {Event::failed(lost(), true), Event::answering(), Event::interrupted(), Event::cancelled(),
                           Event::accepted("x", "y"), Event::sessionReady("z"), Event::modelResolved(kRerouted)}) {
        Record r = done;
        r.apply(e, at(60));
        EXPECT_EQ(r, done);
        EXPECT_EQ(r.toJson(), done.toJson());
    }
}

TEST(QuickAnswerDeliveryRecordTest, StoredFormIsStrictAndRoundTrips) {
    Record full = run({Event::sessionReady("s"), Event::accepted("s", "t"), Event::modelResolved(kRerouted),
                       Event::failed(lost(), false)});
    full.destination.conversationGroupID = "g";
    full.destination.title = "Title";
    full.destination.workspacePath = "/w";
    const QJsonObject json = full.toJson();
    EXPECT_EQ(Record::fromJson(json), full);
    EXPECT_EQ(json.value("attemptID").toString(), uuidUpper(full.attemptID));
    EXPECT_EQ(json.value("destination").toObject().value("providerID"), QJsonValue("codex"));
    EXPECT_EQ(QuickAnswerDeliveryAttempt::fromJson(QuickAnswerDeliveryAttempt{full, "partial", "q"}.toJson()),
              (QuickAnswerDeliveryAttempt{full, "partial", "q"}));

    // Absent optionals are left out, never null; a null reads as absent.
    Record bare = Record::make("t", Record::Destination{}, t0);
    bare.ownerRuntimeID.reset();
    const QJsonObject minimal = bare.toJson();
    EXPECT_EQ(minimal.keys(), (QStringList{"attemptID", "destination", "lastActiveStage", "stage", "startedAt",
                                           "turnID", "updatedAt"}));
    EXPECT_EQ(minimal.value("destination").toObject().keys(), (QStringList{"conversationID", "providerID"}));
    QJsonObject withNulls = minimal;
    withNulls.insert("acceptedAt", QJsonValue::Null);
    withNulls.insert("failure", QJsonValue::Null);
    withNulls.insert("someFutureKey", 1);
    EXPECT_EQ(Record::fromJson(withNulls), bare);

    // An unknown stage word reads as interrupted; a stage that is not a string fails.
    QJsonObject unknownStage = minimal;
    unknownStage.insert("stage", "teleported");
    unknownStage.insert("lastActiveStage", "teleported");
    EXPECT_EQ(Record::fromJson(unknownStage).stage, Stage::interrupted);
    EXPECT_EQ(Record::fromJson(unknownStage).lastActiveStage, Stage::interrupted);

    const auto without = [&](const QString& key) {
        QJsonObject o = minimal;
        o.remove(key);
        return o;
    };
    const auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject o = minimal;
        o.insert(key, value);
        return o;
    };
    const QJsonObject unreadable[] = {
        without("lastActiveStage"),
        without("turnID"),
        without("startedAt"),
        without("destination"),
        with("stage", 3),
        with("attemptID", "not-a-uuid"),
        with("destination", QJsonObject{{"providerID", "gemini"}, {"conversationID", "c"}}),
        with("destination", QJsonObject{{"providerID", "codex"}}),
        with("actualSelection", QJsonObject{{"providerID", "codex"}}),
        with("failure", "broken"),
    };
    for (const QJsonObject& o : unreadable) {
        SCOPED_TRACE(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_THROW(Record::fromJson(o), DecodingError);
    }
    EXPECT_THROW(QuickAnswerDeliveryAttempt::fromJson(QJsonObject{{"question", "q"}}), DecodingError);
}

TEST(QuickAnswerDeliveryRecordTest, HistoryItemDerivedDeliveryProperties) {
    const auto qa = [](std::optional<Stage> stage) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, "q", t0);
        if (stage) {
            Record r = fresh();
            r.stage = *stage;
            item.quickAnswerDelivery = r;
        }
        return item;
    };
    EXPECT_EQ(qa(Stage::completed).quickAnswerDeliveryStatusKey(), std::nullopt);
    EXPECT_EQ(qa(Stage::transcribing).quickAnswerDeliveryStatusKey(), QStringLiteral("qa.delivery.transcribing"));
    EXPECT_EQ(qa(Stage::waitingForApproval).quickAnswerDeliveryStatus(), QuickAnswerHistoryStatus::inProgress);
    EXPECT_EQ(qa(Stage::unconfirmed).quickAnswerDeliveryStatus(), QuickAnswerHistoryStatus::unconfirmed);

    HistoryItem blank = qa(std::nullopt);
    blank.answer = "   ";
    EXPECT_EQ(blank.quickAnswerDeliveryStatus(), QuickAnswerHistoryStatus::interrupted);
    EXPECT_EQ(blank.quickAnswerDeliveryStatusKey(), QStringLiteral("qa.delivery.interrupted"));
    blank.answer = "an answer";
    EXPECT_EQ(blank.quickAnswerDeliveryStatus(), QuickAnswerHistoryStatus::completed);
    blank.quickAnswerStatus = QuickAnswerHistoryStatus::inProgress;
    EXPECT_EQ(blank.quickAnswerDeliveryStatusKey(), QStringLiteral("qa.delivery.preparing"));
    EXPECT_EQ(HistoryItem::make(HistoryItem::ItemType::transcript, "t", t0).quickAnswerDeliveryStatus(), std::nullopt);

    // Turn and provider: the record, else the envelope, else the item itself.
    HistoryItem plain = qa(std::nullopt);
    EXPECT_EQ(plain.quickAnswerTurnID(), uuidUpper(plain.id));
    EXPECT_EQ(plain.quickAnswerProviderID(), std::nullopt);
    QuickAnswerContextEnvelope envelope;
    envelope.turnId = "env-turn";
    envelope.answerModel = "claude_code:opus";
    plain.quickAnswerContextEnvelope = envelope;
    EXPECT_EQ(plain.quickAnswerTurnID(), QStringLiteral("env-turn"));
    EXPECT_EQ(plain.quickAnswerProviderID(), QuickAnswerProviderID::claudeCode);
    EXPECT_EQ(qa(Stage::answering).quickAnswerTurnID(), QStringLiteral("turn-1"));
    EXPECT_EQ(qa(Stage::answering).quickAnswerProviderID(), QuickAnswerProviderID::codex);
}

TEST(QuickAnswerDeliveryRecordTest, ScopedModelTextParses) {
    using S = QuickAnswerModelSelection;
    EXPECT_EQ(S::parse(QString(" codex:gpt-5:high \n")), (S{QuickAnswerProviderID::codex, "gpt-5", "gpt-5", "high"}));
    EXPECT_EQ(S::parse(QString("claude_code:opus:")), (S{QuickAnswerProviderID::claudeCode, "opus", "opus", {}}));
    EXPECT_EQ(S::parse(QString("codex:m:e:x"))->effort, QStringLiteral("e:x"));
    for (const char* text : {"", "codex", "codex:", "ostrel_backend:m", "gemini:m"})
        EXPECT_EQ(S::parse(QString(text)), std::nullopt) << text;
    EXPECT_EQ(S::parse(std::nullopt), std::nullopt);
}

} // namespace
} // namespace ostrel::test
