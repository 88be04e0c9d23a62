// The recording widget: both layouts, the level bars, the capture badge at rest and highlighted,
// the countdown near the length limit and the refused-image hint.

#include "Gallery.h"

#include "runtime/UserDefaults.h"
#include "ui/widgets/WidgetModels.h"
#include "ui/widgets/WidgetWindowManager.h"

namespace ostrel::gallery {
namespace {

// A spoken word's levels across the 13 bars.
const QList<float> kSpeech{0.12f, 0.3f, 0.55f, 0.8f, 0.95f, 0.7f, 0.5f, 0.65f, 0.9f, 0.6f, 0.35f, 0.2f, 0.08f};

const QString kRefusedImage = QStringLiteral("Image skipped: larger than 20 MB, so it was not attached to this turn");

void classicDictation() {
    UserDefaults::standard().setBool(QStringLiteral("settings.beta.dictalineProgressUI"), false);
}

// The widget of a turn of `mode`, after `seconds` of its animations.
Shot recording(Stage& stage, RecordingMode mode, double seconds = 0.5) {
    stage.widgets().showWaveWidget(mode);
    stage.advance(seconds);
    return Shot{stage.widgets().transientWindow()};
}

WidgetActivitySnapshot recordingSnapshot() {
    WidgetActivitySnapshot s;
    s.phase = WidgetActivityPhase::recording;
    return s;
}

const GalleryScenes recordingWidgetScenes{
    {"recording.activity.silent", "Dictation, activity layout: nothing heard yet",
     [](Stage& stage) {
         WidgetActivityModel::shared().snapshot.set(recordingSnapshot());
         return recording(stage, RecordingMode::transcript);
     }},
    {"recording.activity.levels", "Dictation, activity layout: speaking",
     [](Stage& stage) {
         WidgetActivityModel::shared().snapshot.set(recordingSnapshot());
         WidgetRecordingModel::shared().levels.set(kSpeech);
         return recording(stage, RecordingMode::transcript);
     }},
    {"recording.activity.attachments", "Dictation, activity layout: three materials captured",
     [](Stage& stage) {
         auto s = recordingSnapshot();
         s.attachmentCount = 3;
         WidgetActivityModel::shared().snapshot.set(s);
         WidgetRecordingModel::shared().levels.set(kSpeech);
         return recording(stage, RecordingMode::transcript);
     }},
    {"recording.activity.attachment-highlight", "Dictation, activity layout: a capture just landed",
     [](Stage& stage) {
         auto s = recordingSnapshot();
         s.attachmentCount = 4;
         WidgetActivityModel::shared().snapshot.set(s);
         WidgetRecordingModel::shared().levels.set(kSpeech);
         Shot shot = recording(stage, RecordingMode::transcript);
         auto& pulse = WidgetRecordingModel::shared().dictalineCapturePulse;
         pulse.set(pulse.get() + 1);
         stage.advance(0.1);
         return shot;
     }},
    {"recording.activity.countdown", "Dictation, activity layout: 7 s before the length limit",
     [](Stage& stage) {
         auto s = recordingSnapshot();
         s.attachmentCount = 2;
         s.remainingRecordingSeconds = 7;
         WidgetActivityModel::shared().snapshot.set(s);
         WidgetRecordingModel::shared().levels.set(kSpeech);
         return recording(stage, RecordingMode::transcript);
     }},
    {"recording.activity.refused-image", "Dictation, activity layout: a captured image was refused",
     [](Stage& stage) {
         auto s = recordingSnapshot();
         s.attachmentCount = 1;
         s.validationHint = kRefusedImage;
         WidgetActivityModel::shared().snapshot.set(s);
         return recording(stage, RecordingMode::transcript);
     }},
    {"recording.classic.dictation", "Dictation, classic layout, two materials",
     [](Stage& stage) {
         classicDictation();
         WidgetRecordingModel::shared().levels.set(kSpeech);
         WidgetRecordingModel::shared().attachmentCount.set(2);
         return recording(stage, RecordingMode::transcript);
     }},
    {"recording.classic.dictation-refused-image", "Dictation, classic layout: a captured image was refused",
     [](Stage& stage) {
         classicDictation();
         WidgetRecordingModel::shared().levels.set(kSpeech);
         WidgetRecordingModel::shared().attachmentCount.set(1);
         WidgetRecordingModel::shared().imageValidationHint.set(QStringLiteral("Image too large"));
         return recording(stage, RecordingMode::transcript);
     }},
    {"recording.classic.quick-answer", "Quick Answer: amber, one material",
     [](Stage& stage) {
         WidgetRecordingModel::shared().levels.set(kSpeech);
         WidgetRecordingModel::shared().attachmentCount.set(1);
         return recording(stage, RecordingMode::qa);
     }},
    {"recording.classic.quick-answer-highlight", "Quick Answer: a capture just landed",
     [](Stage& stage) {
         WidgetRecordingModel::shared().levels.set(kSpeech);
         WidgetRecordingModel::shared().attachmentCount.set(2);
         Shot shot = recording(stage, RecordingMode::qa);
         auto& pulse = WidgetRecordingModel::shared().dictalineCapturePulse;
         pulse.set(pulse.get() + 1);
         stage.advance(0.12);
         return shot;
     }},
    {"recording.classic.prompt", "Prompt turn: violet, no capture feedback",
     [](Stage& stage) {
         WidgetRecordingModel::shared().levels.set(kSpeech);
         WidgetRecordingModel::shared().attachmentCount.set(2);
         return recording(stage, RecordingMode::prompt);
     }},
};

} // namespace
} // namespace ostrel::gallery
