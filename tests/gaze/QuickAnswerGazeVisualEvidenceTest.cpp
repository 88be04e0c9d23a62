#include "gaze/QuickAnswerGazeVisualEvidence.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

QString pngBase64() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

QuickAnswerFrame frame(const QString& id, const QString& key, double at, QString image = pngBase64()) {
    QuickAnswerFrame f;
    f.frameId = id;
    f.imageBase64 = std::move(image);
    f.context.windowKey = key;
    f.capturedAtSec = at;
    return f;
}

QuickAnswerGazeSample sample(double t, std::optional<QString> key,
                             std::optional<QAPointCodable> windowNorm = {{0.4, 0.6}},
                             QString status = QStringLiteral("tracking")) {
    return {t, {0.1, 0.2}, windowNorm, std::move(key), std::move(status)};
}

TEST(QuickAnswerGazeVisualEvidence, TakesTheNewestUsableSampleAndTheNearestFrameOfItsWindow) {
    const QHash<QString, QuickAnswerFrame> frames{
        {"frm_a", frame("frm_a", "A", 1.0)},
        {"frm_b", frame("frm_b", "A", 3.0)},
        {"frm_c", frame("frm_c", "B", 2.9)},
        {"frm_d", frame("frm_d", "B", 3.1)}, // as near to 3.0 as frm_c: the lower id wins
        {"frm_e", frame("frm_e", "C", 3.0, QStringLiteral("bm90IGFuIGltYWdl"))}, // does not decode
        {"frm_f", frame("frm_f", "D", 4.0, QStringLiteral("bm90IGFuIGltYWdl"))}, // does not decode
        {"frm_g", frame("frm_g", "D", 1.0)},
    };
    const struct {
        const char* name;
        QList<QuickAnswerGazeSample> samples;
        std::optional<QString> frameId;
    } cases[] = {
        {"the newest sample's window", {sample(0.5, "A"), sample(2.6, "A")}, "frm_b"},
        {"a tie in time goes to the lower frame id", {sample(3.0, "B")}, "frm_c"},
        {"newer but unusable samples are passed over",
         {sample(1.2, "A"), sample(5, "A", std::nullopt), sample(6, "A", {{1.2, 0.5}}),
          sample(7, "A", {{0.5, 0.5}}, "blink"), sample(8, std::nullopt), sample(9, QString()), sample(10, "C"),
          sample(11, "Z")},
         "frm_a"},
        {"a nearer frame that does not decode is passed over", {sample(4.0, "D")}, "frm_g"},
        {"nothing usable", {sample(1, "Z"), sample(2, "C")}, std::nullopt},
        {"no samples", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto evidence = QuickAnswerGazeVisualEvidence::make(c.samples, frames);
        ASSERT_EQ(evidence.has_value(), c.frameId.has_value()) << c.name;
        if (!evidence) continue;
        EXPECT_EQ(evidence->frame.frameId, *c.frameId) << c.name;
        EXPECT_EQ(evidence->material.id, "gaze_" + *c.frameId) << c.name;
    }

    const auto evidence = QuickAnswerGazeVisualEvidence::make({sample(2.6, "A")}, frames);
    const QuickAnswerAttentionMaterial& m = evidence->material;
    EXPECT_EQ(m.kind, QuickAnswerAttentionMaterialKind::gazeFrame);
    EXPECT_EQ(m.label, "Gaze evidence");
    EXPECT_FALSE(m.text);
    EXPECT_EQ(m.frameId, "frm_b");
    EXPECT_EQ(m.capturedAtSec, 3.0);
    ASSERT_TRUE(m.gazeHint);
    EXPECT_EQ(m.gazeHint->centerNorm, (QAPointCodable{0.4, 0.6}));
    EXPECT_EQ(m.gazeHint->centerScreenNorm, (QAPointCodable{0.1, 0.2}));
    EXPECT_EQ(m.gazeHint->coordinateSpace, QACoordinateSpace::window);
    EXPECT_EQ(m.gazeHint->anchorPhrase, "current visual focus");
    EXPECT_EQ(m.gazeHint->sampleTimeSec, 2.6);
    EXPECT_FALSE(m.gazeHint->recentPathNorm);
}

} // namespace
} // namespace ostrel
