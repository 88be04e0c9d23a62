// The processing widget: the activity layout in each phase, over its estimate at a fixed point
// of the glint, and the classic layout of each mode with its target and delivery chips.

#include "Gallery.h"

#include "foundation/Loc.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/ProcessingWidgetView.h"
#include "ui/widgets/WidgetModels.h"
#include "ui/widgets/WidgetWindowManager.h"

namespace ostrel::gallery {
namespace {

using Phase = WidgetActivityPhase;

WidgetActivityTarget editor() {
    return {QStringLiteral("Visual Studio Code"), QStringLiteral("VS Code"),
            fixtureAppIcon(QColor(0x1F, 0x8A, 0xD2), 'C')};
}

void activity(Phase phase, double progress, std::optional<WidgetActivityTarget> target = std::nullopt,
              bool overEstimate = false) {
    WidgetActivitySnapshot s;
    s.phase = phase;
    s.progress = progress;
    s.target = std::move(target);
    s.isOverEstimate = overEstimate;
    WidgetActivityModel::shared().snapshot.set(s);
}

void classicDictation() {
    UserDefaults::standard().setBool(QStringLiteral("settings.beta.dictalineProgressUI"), false);
}

void releaseTarget() {
    auto& state = WidgetRecordingModel::shared();
    const WidgetActivityTarget app = editor();
    state.transcriptReleaseTargetName.set(app.targetAppName);
    state.transcriptReleaseTargetShortName.set(app.shortName);
    state.transcriptReleaseTargetIcon.set(app.icon);
}

void feedback(const char* key, const char* symbol, WidgetDeliveryFeedback::Style style) {
    WidgetRecordingModel::shared().transcriptDeliveryFeedback.set(
        WidgetDeliveryFeedback{Loc::shared().t(QString::fromLatin1(key)), QString::fromLatin1(symbol), style});
}

// The widget of a turn of `mode` after `seconds` on the clock (the spinner and the glint stand
// at a fixed point of their loop).
Shot processing(Stage& stage, RecordingMode mode, double seconds = 0.5) {
    stage.widgets().showProcessingWidget(mode, QStringLiteral("gallery-session"));
    stage.advance(seconds);
    return Shot{stage.widgets().transientWindow()};
}

ProcessingWidgetView* view(Stage& stage) {
    WidgetPanel* panel = stage.widgets().transientWindow();
    return panel ? qobject_cast<ProcessingWidgetView*>(panel->rootView()) : nullptr;
}

const GalleryScenes processingWidgetScenes{
    {"processing.activity.processing", "Dictation, activity layout: uploading, target not known yet",
     [](Stage& stage) {
         activity(Phase::processing, 0.35);
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.activity.processing-target", "Dictation, activity layout: transcribing for VS Code",
     [](Stage& stage) {
         activity(Phase::processing, 0.62, editor());
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.activity.processing-no-icon", "Dictation, activity layout: a target whose icon is not known",
     [](Stage& stage) {
         activity(Phase::processing, 0.5,
                  WidgetActivityTarget{QStringLiteral("Terminal Emulator"), QStringLiteral("Terminal"), QIcon()});
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.activity.over-estimate", "Dictation, activity layout: over its estimate (breathing, glint)",
     [](Stage& stage) {
         activity(Phase::processing, 0.94, editor(), true);
         return processing(stage, RecordingMode::transcript, 0.7);
     }},
    {"processing.activity.recording", "Dictation, activity layout: the recording phase",
     [](Stage& stage) {
         activity(Phase::recording, 0);
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.activity.delivered", "Dictation, activity layout: delivered to VS Code",
     [](Stage& stage) {
         activity(Phase::delivered, 1, editor());
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.activity.result-ready", "Dictation, activity layout: the result waits in the transcript widget",
     [](Stage& stage) {
         activity(Phase::resultReady, 1, editor());
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.activity.cancelled", "Dictation, activity layout: cancelled",
     [](Stage& stage) {
         activity(Phase::cancelled, 0.4);
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.classic.dictation", "Dictation, classic layout: no target",
     [](Stage& stage) {
         classicDictation();
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.classic.dictation-target", "Dictation, classic layout: the target chip",
     [](Stage& stage) {
         classicDictation();
         releaseTarget();
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.classic.dictation-target-highlight", "Dictation, classic layout: the target chip pulsing",
     [](Stage& stage) {
         classicDictation();
         releaseTarget();
         Shot shot = processing(stage, RecordingMode::transcript);
         if (auto* v = view(stage)) v->pulseTargetHighlight();
         stage.advance(0.15);
         return shot;
     }},
    {"processing.classic.dictation-focus-moved", "Dictation, classic layout: the focus moved away from the target",
     [](Stage& stage) {
         classicDictation();
         releaseTarget();
         WidgetRecordingModel::shared().transcriptTargetDrifted.set(true);
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.classic.delivery-success", "Dictation, classic layout: text and image delivered",
     [](Stage& stage) {
         classicDictation();
         releaseTarget();
         feedback("widget.deliveryTextAndImage", "checkmark.circle.fill", WidgetDeliveryFeedback::Style::success);
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.classic.delivery-text-only", "Dictation, classic layout: the target took the text only",
     [](Stage& stage) {
         classicDictation();
         releaseTarget();
         feedback("widget.deliveryTextOnly", "text.alignleft", WidgetDeliveryFeedback::Style::neutral);
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.classic.delivery-image-failed", "Dictation, classic layout: an image was not delivered",
     [](Stage& stage) {
         classicDictation();
         releaseTarget();
         feedback("widget.deliveryImageFailed", "exclamationmark.triangle.fill",
                  WidgetDeliveryFeedback::Style::neutral);
         return processing(stage, RecordingMode::transcript);
     }},
    {"processing.classic.quick-answer", "Quick Answer: thinking",
     [](Stage& stage) { return processing(stage, RecordingMode::qa); }},
    {"processing.classic.prompt", "Prompt turn: building the prompt",
     [](Stage& stage) { return processing(stage, RecordingMode::prompt); }},
};

} // namespace
} // namespace ostrel::gallery
