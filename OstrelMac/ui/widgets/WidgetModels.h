#pragma once
// What the floating widgets show of the turn in progress. The recording side owns the turn and
// copies what the widgets read into these models on the GUI thread; the widgets observe them
// and never reach back into the recording side.

#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

enum class WidgetActivityPhase { idle, recording, processing, delivered, resultReady, cancelled };

// The application a dictation turn delivers to.
struct WidgetActivityTarget {
    QString targetAppName; // the full application name
    QString shortName;     // the name to show
    QIcon icon;            // null when unknown

    friend bool operator==(const WidgetActivityTarget& a, const WidgetActivityTarget& b) {
        return a.targetAppName == b.targetAppName && a.shortName == b.shortName &&
               a.icon.cacheKey() == b.icon.cacheKey();
    }
};

// The dictation progress model's snapshot, as far as the widgets draw it.
struct WidgetActivitySnapshot {
    WidgetActivityPhase phase = WidgetActivityPhase::idle;
    double progress = 0; // 0...1
    bool isOverEstimate = false;
    std::optional<WidgetActivityTarget> target;
    int attachmentCount = 0;
    std::optional<QString> validationHint;
    std::optional<int> remainingRecordingSeconds; // set in the last 30 s before the length limit

    friend bool operator==(const WidgetActivitySnapshot&, const WidgetActivitySnapshot&) = default;
};

class WidgetActivityModel : public ObservableObject {
    Q_OBJECT
public:
    using ObservableObject::ObservableObject;
    static WidgetActivityModel& shared();

    Published<WidgetActivitySnapshot> snapshot{this};
};

// How the delivery of a dictation turn's text went.
struct WidgetDeliveryFeedback {
    enum class Style { success, neutral };

    QString label;       // already localised
    QString systemImage; // a symbol name
    Style style = Style::neutral;

    friend bool operator==(const WidgetDeliveryFeedback&, const WidgetDeliveryFeedback&) = default;
};

// The recording manager's published state that the recording and processing widgets read. The
// pulse counters matter only by their changes.
class WidgetRecordingModel : public ObservableObject {
    Q_OBJECT
public:
    static constexpr int levelCount = 13;

    using ObservableObject::ObservableObject;
    static WidgetRecordingModel& shared();

    Published<std::optional<QString>> transcriptReleaseTargetName{this};
    Published<std::optional<QString>> transcriptReleaseTargetShortName{this};
    Published<QIcon> transcriptReleaseTargetIcon{this};
    Published<int> transcriptReleaseTargetPulse{this, 0};
    Published<bool> transcriptTargetDrifted{this, false};
    Published<std::optional<WidgetDeliveryFeedback>> transcriptDeliveryFeedback{this};
    Published<int> transcriptDeliveryFeedbackPulse{this, 0};
    Published<int> dictalineCapturePulse{this, 0};
    Published<std::optional<QString>> imageValidationHint{this};
    // The turn's committed materials, OCR text not counted.
    Published<int> attachmentCount{this, 0};
    // The microphone level bars, each 0...1; all 0 while nothing records.
    Published<QList<float>> levels{this, QList<float>(levelCount, 0.0f)};
};

} // namespace ostrel
