#include "recording/RecordingValueTypes.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(RecordingValueTypes, MaterialOffsetNeverNegative) {
    const QDateTime start(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(materialOffset(start.addMSecs(1500), start), 1.5);
    EXPECT_DOUBLE_EQ(materialOffset(start.addSecs(-3), start), 0);
    EXPECT_DOUBLE_EQ(materialOffset(start.addSecs(3), std::nullopt), 0);
}

TEST(RecordingValueTypes, MaterialEqualityComparesEveryPayloadField) {
    const QUuid id = QUuid::createUuid();
    DLMaterial a{id, 1.0, 2.0, DLMaterialType::ocrText("hi", "IMG", QStringLiteral("apple_vision_ocr"))};
    DLMaterial b = a;
    EXPECT_EQ(a, b);
    b.availableAt = 3.0;
    EXPECT_NE(a, b);
    b = a;
    b.type.sourceImageMaterialID = "OTHER";
    EXPECT_NE(a, b);
    b = a;
    b.type.source.reset();
    EXPECT_NE(a, b);
    EXPECT_NE(DLMaterialType::screenshot("/a.png"), DLMaterialType::imageFile("/a.png"));
}

TEST(RecordingValueTypes, DiagnosticsNormaliseInSinglePrecision) {
    struct Case {
        float rmsMax;
        double normalized;
        bool nearSilent;
    };
    for (const Case& c : {Case{0.0f, 0.0, true}, Case{0.2f, 1.0, false}, Case{0.025f, double(0.025f * 8.0f), true},
                          Case{0.03f, double(0.03f * 8.0f), false}, Case{0.0275f, double(0.0275f * 8.0f), true}}) {
        const auto s = AudioDiagnosticsSnapshot::make(std::nullopt, 47999.5, 2, -1, c.rmsMax);
        EXPECT_DOUBLE_EQ(s.rmsMaxNormalized, c.normalized) << c.rmsMax;
        EXPECT_EQ(s.isNearSilent, c.nearSilent) << c.rmsMax;
        EXPECT_EQ(s.inputDevice, "unknown");
        EXPECT_EQ(s.sampleRate, 48000);
        EXPECT_EQ(s.durationSec, 0);
    }
}

} // namespace
} // namespace ostrel
