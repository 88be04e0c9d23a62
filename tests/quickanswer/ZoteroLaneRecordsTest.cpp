#include "quickanswer/ZoteroLaneRecords.h"

#include "support/quickanswer/FakeZoteroPlugin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QJsonObject minimalContext() {
    QJsonObject c = test::FakeZoteroPlugin::contextReply();
    c.remove("item");
    c.remove("attachment");
    c.remove("page");
    return c;
}

template <class T>
std::optional<QString> decodingFailure(const QJsonObject& object) {
    try {
        T::fromJson(object);
        return std::nullopt;
    } catch (const DecodingError& e) {
        return e.description();
    }
}

QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value) {
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

} // namespace

TEST(ZoteroContextResponseTest, ReadsWhatThePluginMayLeaveOutAndRefusesWhatItMustSend) {
    const ZoteroContextResponse minimal = ZoteroContextResponse::fromJson(minimalContext());
    EXPECT_TRUE(minimal.trail.isEmpty() && minimal.turnTrail.isEmpty() && minimal.events.isEmpty() &&
                minimal.openTabs.isEmpty() && minimal.recentTabTrail.isEmpty());
    EXPECT_FALSE(minimal.truncated);
    EXPECT_FALSE(minimal.identity());
    EXPECT_EQ(minimal.sdt.cached, true);

    const QJsonObject base = minimalContext();
    const QJsonObject selectionWithNullRects{{"present", true}, {"rects", QJsonValue::Null}};
    const ZoteroContextResponse nulls = ZoteroContextResponse::fromJson(with(
        with(with(with(base, "truncated", QJsonValue::Null), "events", QJsonValue::Null), "item", QJsonValue::Null),
        "selection", selectionWithNullRects));
    EXPECT_FALSE(nulls.truncated);
    EXPECT_TRUE(nulls.events.isEmpty());
    EXPECT_FALSE(nulls.selection.rects) << "null rects are no rects, not an empty list";

    const qint64 bigTs = 1'767'000'000'123;
    EXPECT_EQ(ZoteroContextResponse::fromJson(with(base, "ts", bigTs)).ts, bigTs);

    struct Case {
        const char* name;
        QJsonObject reply;
    };
    const QList<Case> refused{
        {"no sdt", with(base, "sdt", QJsonValue())},
        {"no reader", with(base, "reader", QJsonValue())},
        {"no anchor", with(base, "anchor", QJsonValue())},
        {"a null selection", with(base, "selection", QJsonValue::Null)},
        {"a reader type outside the list",
         with(base, "reader", QJsonObject{{"present", true}, {"readerType", "djvu"}})},
        {"a capture type other than image", with(base, "capture", QJsonObject{{"present", true}, {"type", "text"}})},
        {"an event kind outside the list",
         with(base, "events",
              QJsonArray{
                  QJsonObject{{"seq", 1}, {"tMs", 5}, {"kind", "scroll"}, {"libraryID", 1}, {"attachmentKey", "A"}}})},
        {"a fractional time", with(base, "ts", 12.5)},
        {"a rect of three numbers",
         with(base, "selection", QJsonObject{{"present", true}, {"rects", QJsonArray{QJsonArray{1, 2, 3}}}})},
    };
    for (const Case& c : refused) EXPECT_TRUE(decodingFailure<ZoteroContextResponse>(c.reply)) << c.name;
}

TEST(ZoteroContextResponseTest, RectanglesAreArraysOfExactlyTheirNumbers) {
    EXPECT_EQ(ZoteroPDFRect::fromJsonValue(QJsonArray{1, 2, 3.5, 4}), (ZoteroPDFRect{1, 2, 3.5, 4}));
    EXPECT_EQ(ZoteroPageRect::fromJsonValue(QJsonArray{7, 1, 2, 3, 4}), (ZoteroPageRect{7, {1, 2, 3, 4}}));
    const auto failure = [](auto read) -> QString {
        try {
            read();
        } catch (const DecodingError& e) {
            return e.reason();
        }
        return QString();
    };
    EXPECT_EQ(failure([] {
                  ZoteroPDFRect::fromJsonValue(QJsonArray{1, 2, 3, 4, 5});
              }),
              "Zotero PDF rect must contain exactly four numbers");
    EXPECT_EQ(failure([] {
                  ZoteroPageRect::fromJsonValue(QJsonArray{1, 1, 2, 3, 4, 5});
              }),
              "Zotero page rect must contain exactly five numbers");
    EXPECT_FALSE(failure([] { ZoteroPDFRect::fromJsonValue(QJsonArray{1, 2, 3}); }).isEmpty());
    EXPECT_FALSE(failure([] { ZoteroPageRect::fromJsonValue(QJsonArray{1, 2, 3, 4}); }).isEmpty());
    EXPECT_FALSE(failure([] { ZoteroPageRect::fromJsonValue(QJsonArray{1.5, 0, 0, 1, 1}); }).isEmpty());

    EXPECT_EQ(ZoteroPDFRect::boundingBox({{10, 20, 30, 40}, {5, 25, 35, 38}}), (ZoteroPDFRect{5, 20, 35, 40}));
    EXPECT_EQ(ZoteroPDFRect::boundingBox({{10, 20, 30, 40}}), (ZoteroPDFRect{10, 20, 30, 40}));
    EXPECT_FALSE(ZoteroPDFRect::boundingBox({}));
}

TEST(ZoteroContextResponseTest, WritesTheTurnFieldsOnlyForItsOwnSchema) {
    ZoteroContextResponse reply = ZoteroContextResponse::fromJson(minimalContext());
    const QJsonObject own = reply.toJson();
    for (const char* key : {"truncated", "turnTrail", "events", "openTabs", "recentTabTrail"})
        EXPECT_TRUE(own.contains(key)) << key;
    EXPECT_FALSE(own.contains("trail"));
    EXPECT_EQ(ZoteroContextResponse::fromJson(own), reply);

    reply.schemaVersion = "ostrel.zotero.v1";
    const QJsonObject other = reply.toJson();
    for (const char* key : {"truncated", "turnTrail", "events", "openTabs", "recentTabTrail", "trail"})
        EXPECT_FALSE(other.contains(key)) << key;
}

TEST(ZoteroContextResponseTest, TheFreshTargetIsACaptureThenASelectionThenAnAnchorWithinTheAgeLimit) {
    ZoteroContextResponse c;
    c.selection = {true, QStringLiteral("selected words"), 2, QList<ZoteroPDFRect>{{1, 2, 3, 4}, {0, 3, 5, 6}}, 8000};
    c.anchor = {true, 5, 10.0, 20.0, 100};
    auto target = c.freshTarget(8000);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->source, ZoteroLaneTarget::Source::selection);
    EXPECT_EQ(target->pageIndex, 2);
    EXPECT_EQ(std::tuple(target->x, target->y, *target->x2, *target->y2), std::tuple(0.0, 2.0, 5.0, 6.0));
    EXPECT_EQ(target->selectedText, QStringLiteral("selected words"));

    c.selection.ageMs = 8001;
    EXPECT_EQ(c.freshTarget(8000)->source, ZoteroLaneTarget::Source::anchor);
    c.selection.ageMs.reset();
    EXPECT_EQ(c.freshTarget(8000)->source, ZoteroLaneTarget::Source::anchor) << "an age is needed";
    c.capture = {true, ZoteroCaptureType::image, 1, QList<ZoteroPDFRect>{{7, 8, 9, 10}}, 0};
    target = c.freshTarget(8000);
    EXPECT_EQ(target->source, ZoteroLaneTarget::Source::capture);
    EXPECT_FALSE(target->selectedText);
    c.capture.rects = QList<ZoteroPDFRect>{};
    c.anchor.x.reset();
    EXPECT_FALSE(c.freshTarget(8000)) << "a capture without rects and an anchor without x count for nothing";
}

TEST(ZoteroQueryRepliesTest, ReadsEachReplyAsItsRecordOrRefusesItWhole) {
    const QJsonObject hit{{"found", true}, {"type", "table"}};
    const ZoteroResolveResponse noRects = ZoteroResolveResponse::fromJson({{"ok", true}, {"hit", hit}});
    EXPECT_TRUE(noRects.hit.pageRects.isEmpty());
    EXPECT_TRUE(noRects.hit.toJson().value("pageRects").isArray()) << "written back as []";
    EXPECT_FALSE(noRects.candidates);
    EXPECT_FALSE(noRects.degraded);
    EXPECT_TRUE(ZoteroResolveResponse::fromJson({{"ok", true}, {"hit", hit}, {"candidates", QJsonArray{}}}).candidates);
    const ZoteroResolveResponse candidate = ZoteroResolveResponse::fromJson(
        {{"ok", true}, {"hit", hit}, {"candidates", QJsonArray{QJsonObject{{"type", "sidebar"}}}}});
    EXPECT_FALSE(candidate.candidates->first().pageRects);
    EXPECT_FALSE(candidate.candidates->first().toJson().contains("pageRects"));

    struct Case {
        const char* name;
        std::function<void()> read;
        bool reads;
    };
    const QJsonObject label{{"kind", "figure"},
                            {"label", "Figure 2"},
                            {"display", "Fig. 2"},
                            {"ref", QJsonArray{}},
                            {"pageRects", QJsonArray{QJsonArray{3, 1, 2, 3, 4}}}};
    const QList<Case> cases{
        {"a hit type outside the block types",
         [] {
             ZoteroResolveResponse::fromJson(
                 {{"ok", true}, {"hit", QJsonObject{{"found", true}, {"type", "sidebar"}}}});
         },
         false},
        {"a crop without ms",
         [] {
             ZoteroCropResponse::fromJson({{"ok", true}, {"pngBase64", "AA"}, {"width", 2}, {"height", 2}});
         },
         true},
        {"a fractional crop width",
         [] {
             ZoteroCropResponse::fromJson({{"ok", true}, {"pngBase64", "AA"}, {"width", 512.5}, {"height", 2}});
         },
         false},
        {"pages as a bare number",
         [] {
             ZoteroStructureResponse::fromJson(
                 {{"ok", true}, {"outline", QJsonArray{}}, {"pages", 12}, {"blocks", QJsonObject{{"count", 3}}}});
         },
         false},
        {"an outline entry without idx",
         [] {
             ZoteroStructureResponse::fromJson({{"ok", true},
                                                {"outline", QJsonArray{QJsonObject{{"depth", 0}, {"title", "Intro"}}}},
                                                {"pages", QJsonObject{{"count", 12}}},
                                                {"blocks", QJsonObject{{"count", 3}}}});
         },
         true},
        {"an outline entry without depth",
         [] {
             ZoteroStructureResponse::fromJson({{"ok", true},
                                                {"outline", QJsonArray{QJsonObject{{"title", "Intro"}}}},
                                                {"pages", QJsonObject{{"count", 12}}},
                                                {"blocks", QJsonObject{{"count", 3}}}});
         },
         false},
        {"a label of another schema",
         [label] {
             ZoteroLabelsResponse::fromJson({{"ok", true}, {"schemaVersion", "other"}, {"labels", QJsonArray{label}}});
         },
         true},
        {"a label kind outside the list",
         [label] {
             ZoteroLabelsResponse::fromJson({{"ok", true},
                                             {"schemaVersion", "ostrel.zotero.v2"},
                                             {"labels", QJsonArray{with(label, "kind", "algorithm")}}});
         },
         false},
        {"an error code",
         [] {
             EXPECT_FALSE(ZoteroErrorResponse::fromJson({{"ok", false}, {"error", "bad_params"}}).message);
         },
         true},
        {"an error code in capitals",
         [] {
             ZoteroErrorResponse::fromJson({{"ok", false}, {"error", "BAD_PARAMS"}});
         },
         false},
        {"ok alone as a resolve reply",
         [] {
             ZoteroResolveResponse::fromJson({{"ok", true}});
         },
         false},
    };
    for (const Case& c : cases) {
        bool read = true;
        try {
            c.read();
        } catch (const DecodingError&) {
            read = false;
        }
        EXPECT_EQ(read, c.reads) << c.name;
    }
}

TEST(ZoteroLaneRecordsTest, TargetsIdentitiesAndCropChoice) {
    ZoteroLaneTarget point{ZoteroLaneTarget::Source::anchor, 2, 10, 20, std::nullopt, std::nullopt, std::nullopt};
    const QJsonObject written = point.toJson();
    EXPECT_FALSE(written.contains("x2") || written.contains("y2"));
    EXPECT_EQ(ZoteroLaneTarget::fromJson(written), point);

    QHash<ZoteroLaneIdentity, int> byPaper;
    byPaper.insert({1, QStringLiteral("KEY")}, 1);
    byPaper.insert({1, QString::fromLatin1("KEY")}, 2);
    EXPECT_EQ(byPaper.size(), 1);

    const ZoteroPageRect onOtherPage{5, {1, 1, 2, 2}};
    const ZoteroPageRect onTargetPage{2, {3, 3, 4, 4}};
    ZoteroResolveHit table{true, ZoteroBlockType::table, {}, {onOtherPage, onTargetPage}};
    ZoteroLaneTarget captureBox{ZoteroLaneTarget::Source::capture, 2, 1, 2, 3.0, 4.0, std::nullopt};
    struct Case {
        const char* name;
        ZoteroLaneTarget target;
        ZoteroResolveHit hit;
        std::optional<ZoteroCropRequest> crop;
    };
    ZoteroResolveHit paragraph = table;
    paragraph.type = ZoteroBlockType::paragraph;
    ZoteroResolveHit untyped = table;
    untyped.type.reset();
    ZoteroResolveHit offPage = table;
    offPage.pageRects = {onOtherPage};
    ZoteroResolveHit noRects = table;
    noRects.pageRects.clear();
    const QList<Case> cases{
        {"a capture box is cut as drawn", captureBox, paragraph,
         ZoteroCropRequest{2, {1, 2, 3, 4}, 4, ZoteroCropMode::rect}},
        {"a table on the target's page", point, table, ZoteroCropRequest{2, {3, 3, 4, 4}, 4, ZoteroCropMode::block}},
        {"a table elsewhere takes its first rect", point, offPage,
         ZoteroCropRequest{5, {1, 1, 2, 2}, 4, ZoteroCropMode::block}},
        {"a table without rects", point, noRects, std::nullopt},
        {"a paragraph", point, paragraph, std::nullopt},
        {"a hit without a type", point, untyped, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cropRequest(c.target, c.hit), c.crop) << c.name;
}
