#pragma once
// Small geometric records of the Quick Answer evidence, and the two closed vocabularies that
// travel with them. Points are also decoded from stream metadata and history files.

#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace ostrel {

struct QAPointCodable {
    double x = 0;
    double y = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QAPointCodable fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QAPointCodable&, const QAPointCodable&) = default;
};

struct QATimedPointCodable {
    double t = 0;
    double x = 0;
    double y = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QATimedPointCodable fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QATimedPointCodable&, const QATimedPointCodable&) = default;
};

struct QARectCodable {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QARectCodable fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QARectCodable&, const QARectCodable&) = default;
};

enum class QACoordinateSpace { screen, window, frame };
constexpr auto enumText(QACoordinateSpace) {
    using enum QACoordinateSpace;
    return std::to_array<EnumCase<QACoordinateSpace>>({{screen, "screen"}, {window, "window"}, {frame, "frame"}});
}
inline size_t qHash(QACoordinateSpace space, size_t seed = 0) { return ::qHash(static_cast<int>(space), seed); }

enum class QuickAnswerAttentionMaterialKind { selectedText, manualScreenshot, gazeFrame, activeWindowFrame };
constexpr auto enumText(QuickAnswerAttentionMaterialKind) {
    using enum QuickAnswerAttentionMaterialKind;
    return std::to_array<EnumCase<QuickAnswerAttentionMaterialKind>>({
        {selectedText, "selected_text"},
        {manualScreenshot, "manual_screenshot"},
        {gazeFrame, "gaze_frame"},
        {activeWindowFrame, "active_window_frame"},
    });
}
inline size_t qHash(QuickAnswerAttentionMaterialKind kind, size_t seed = 0) {
    return ::qHash(static_cast<int>(kind), seed);
}

} // namespace ostrel
