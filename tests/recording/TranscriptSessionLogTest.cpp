#include "recording/TranscriptSessionLog.h"
#include "recording/DictalinePresentationToken.h"
#include "support/runtime/JsonKeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::topLevelJsonKeys;

TEST(TranscriptSessionLog, WritesKeysInTableOrderLeavingOutAbsentOptionals) {
    TranscriptSessionLog log;
    log.id = "S1";
    log.startedAt = QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
    log.finishedAt = log.startedAt.addMSecs(1250);
    log.imageSourceTypes = {"screenshot", "finder_image_file"};
    log.deliveryOutcome = TranscriptDeliveryOutcome::textOnlyWhitelistFallback;
    log.deliveryTrigger = TranscriptDeliveryTrigger::acceptedInput;
    const QStringList all = {"id",
                             "startedAt",
                             "finishedAt",
                             "isRetry",
                             "releaseTargetBundleID",
                             "releaseTargetAppName",
                             "releaseTargetCanInject",
                             "whitelistMatched",
                             "imageDeliveryAttempted",
                             "imageDeliverySucceeded",
                             "imageDeliveryDegraded",
                             "imageSourceTypes",
                             "selectedTextCount",
                             "screenshotCount",
                             "imageFileCount",
                             "deliveryOutcome",
                             "textResult",
                             "imagesExpected",
                             "imagesAttempted",
                             "imagesDispatched",
                             "imagesSucceeded",
                             "imagesStronglyConfirmed",
                             "imagesWeaklyConsumed",
                             "imageReceiptEvidence",
                             "imageReceiptCoverage",
                             "fallbackWidgetShown",
                             "imageSettlement",
                             "deliveryTrigger"};
    QStringList withoutOptionals = all;
    for (const char* k : {"releaseTargetBundleID", "releaseTargetAppName", "textResult"}) withoutOptionals.removeAll(k);
    EXPECT_EQ(topLevelJsonKeys(log.encode()), withoutOptionals);

    log.releaseTargetBundleID = "com.apple.TextEdit";
    log.releaseTargetAppName = "TextEdit";
    log.textResult = toString(TextInjector::InjectionResult::clipboard);
    const QByteArray json = log.encode();
    EXPECT_EQ(topLevelJsonKeys(json), all);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o["deliveryOutcome"].toString(), "text_only_whitelist_fallback");
    EXPECT_EQ(o["deliveryTrigger"].toString(), "accepted_input");
    EXPECT_EQ(o["imageReceiptEvidence"].toString(), "not_attempted");
    EXPECT_EQ(o["textResult"].toString(), "clipboard");
    EXPECT_EQ(o["finishedAt"].toString(), "2024-01-01T10:00:01.250Z");
}

TEST(TranscriptSessionLog, OutcomeTextIsTheRawValueNotTheCaseName) {
    EXPECT_EQ(fromString<TranscriptDeliveryOutcome>(u"text_only_whitelist_fallback"),
              TranscriptDeliveryOutcome::textOnlyWhitelistFallback);
    EXPECT_EQ(fromString<TranscriptDeliveryOutcome>(u"textOnly"), std::nullopt);
    EXPECT_EQ(fromString<TranscriptDeliveryTrigger>(u"explicit_retry"), TranscriptDeliveryTrigger::explicitRetry);
}

TEST(TranscriptSessionLog, ImageSettlementRules) {
    struct Case {
        int expected, attempted, dispatched, strong;
        bool interrupted;
        TranscriptImageSettlement settlement;
    };
    using enum TranscriptImageSettlement;
    const Case cases[] = {
        {0, 0, 0, 0, true, none},     {2, 2, 2, 1, false, unconfirmed}, {2, 2, 2, 2, false, confirmed},
        {2, 2, 1, 1, false, failed},  {2, 1, 1, 1, false, failed},      {2, 2, 2, 3, false, failed},
        {-1, 0, 0, 0, false, failed}, {0, 0, 0, -1, false, failed},     {1, 1, 1, 1, true, failed},
        {0, 1, 1, 0, false, failed},
    };
    for (const Case& c : cases) {
        TextInjector::DeliveryResult r;
        r.imagesExpected = c.expected;
        r.imagesAttempted = c.attempted;
        r.imagesDispatched = c.dispatched;
        r.imagesStronglyConfirmed = c.strong;
        r.imagesSucceeded = 99; // never enters the rule
        if (c.interrupted) r.preparedInterruption = PreparedInjectionInterruption::cancelled();
        EXPECT_EQ(transcriptImageSettlement(r), c.settlement)
            << c.expected << " " << c.attempted << " " << c.dispatched << " " << c.strong;
    }
}

TEST(TranscriptSessionLog, KeepsTheNewestTwenty) {
    QList<TranscriptSessionLog> logs;
    for (int i = 0; i < 21; ++i) {
        TranscriptSessionLog log;
        log.id = QString::number(i);
        appendTranscriptSessionLog(logs, log);
    }
    ASSERT_EQ(logs.size(), 20);
    EXPECT_EQ(logs.front().id, "1");
    EXPECT_EQ(logs.back().id, "20");
}

TEST(DictalinePresentationToken, EqualityComparesTurnRevisionAndGeneration) {
    const DictalineTurnID turn{QStringLiteral("S"), 3};
    EXPECT_NE((DictalinePresentationToken{turn, 1, 7}), (DictalinePresentationToken{turn, 1, 8}));
    EXPECT_EQ((DictalinePresentationToken{std::nullopt, 1, 7}), (DictalinePresentationToken{std::nullopt, 1, 7}));
    EXPECT_NE((DictalinePresentationToken{turn, 1, 7}),
              (DictalinePresentationToken{DictalineTurnID{std::nullopt, 3}, 1, 7}));
}

} // namespace
} // namespace ostrel
