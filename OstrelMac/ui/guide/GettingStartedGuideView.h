#pragma once
// The guide window's content: the header with its close button and one progress pill per step,
// the current step's page, and the footer's Back, Skip and Continue. A step continues once its
// practice is done: both practice hotkeys seen pressed, a voice practice result, a delivery into
// the last step's field. While it is shown the guide puts the hotkeys into preview on the first
// step and turns dictation into practice on the voice step; it undoes both when it goes.

#include "delivery/PracticeTranscript.h"
#include "ui/guide/GuideSteps.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace ostrel {

class DeliverTextController;
class GuideHotkeys;
class GuidePracticeRecording;
class GuideSectionCard;
class PracticeFieldBox;
class ActionPillButton;

class GettingStartedGuideView : public QWidget {
    Q_OBJECT
public:
    GettingStartedGuideView(GettingStartedGuideStep step, std::function<void()> onClose, QWidget* parent = nullptr);
    ~GettingStartedGuideView() override;

    GettingStartedGuideStep currentStep() const { return step_; }
    void continueFromCurrentStep();
    void skipCurrentStep();
    void goBack();
    // The card of the first two steps; null on the last.
    GuideSectionCard* stepCard() const { return card_; }

    // Writes the practice files (after a practice reset when asked) and reads the sample image
    // back; a failure is kept as the text the last step shows.
    void preparePracticeWorkspace(bool resetFirst);
    void resetPractice();
    void clearVoicePractice();
    void handlePracticeStatusChange(PracticeTranscriptStatus status);

    const std::optional<QString>& browserActionError() const { return browserActionError_; }
    const QImage& practiceWorkspaceImage() const { return practiceWorkspaceImage_; }
    const std::optional<QString>& hotkeyMessage() const { return hotkeyMessage_; }
    const std::optional<QString>& activityMessage() const { return activityMessage_; }
    bool transcriptHotkeyConfirmed() const { return transcriptHotkeyConfirmed_; }
    bool screenshotHotkeyConfirmed() const { return screenshotHotkeyConfirmed_; }
    int lastHandledHotkeyPulse() const { return lastHandledHotkeyPulse_; }
    DeliverTextController& deliverTextController() const { return *deliverTextController_; }
    DeliverTextController& voicePracticeDeliverController() const { return *voicePracticeDeliverController_; }

    bool hasCompletedVoicePractice() const;
    QList<DLMaterial> practiceMaterials() const;
    int practiceScreenshotCount() const;
    int practiceImageFileCount() const;
    bool practiceHasSelectedText() const;
    QString voiceStatusTextKey() const;
    QStringList workflowStepLabels() const;
    QString screenshotHintText() const;
    bool isStepCompleted(GettingStartedGuideStep step) const;
    bool canContinue() const { return isStepCompleted(step_); }

    static QString voiceStatusTextKey(PracticeTranscriptStatus status);
    static QColor voiceStatusColour(PracticeTranscriptStatus status);

private:
    void handleAppear();
    void handleDisappear();
    void handleHotkeyPulse();
    void syncPracticeModes();
    void setStep(GettingStartedGuideStep step);
    void confirm(bool& flag);
    bool chinese() const;

    void build();
    void buildStepArea();
    void refresh();
    QWidget* buildHotkeysPage();
    QWidget* buildVoicePage();
    QWidget* buildAdvancedPage();
    // A box whose content is rebuilt on every refresh.
    QWidget* slot(QWidget* parent, std::function<void(QVBoxLayout*, QWidget*)> fill);
    void parkFields();

    GettingStartedGuideStep step_;
    std::function<void()> onClose_;
    // Owned with the registry: a deferred delete can run this view's destructor, which switches
    // the practice modes off, after the registry has dropped them.
    std::shared_ptr<GuideHotkeys> hotkeys_;
    std::shared_ptr<GuidePracticeRecording> recording_;
    GuideSectionCard* card_ = nullptr;
    std::optional<QString> browserActionError_;
    std::optional<QString> hotkeyMessage_;
    std::optional<QString> activityMessage_;
    QImage practiceWorkspaceImage_;
    DeliverTextController* deliverTextController_;
    DeliverTextController* voicePracticeDeliverController_;
    int lastHandledHotkeyPulse_ = 0;
    bool transcriptHotkeyConfirmed_ = false;
    bool screenshotHotkeyConfirmed_ = false;
    bool appeared_ = false;

    PracticeFieldBox* voiceBox_ = nullptr;
    PracticeFieldBox* advancedBox_ = nullptr;
    QWidget* pillsRow_ = nullptr;
    QWidget* stepArea_ = nullptr;
    ActionPillButton* backButton_ = nullptr;
    ActionPillButton* continueButton_ = nullptr;
    std::vector<std::function<void()>> refreshers_;
};

} // namespace ostrel
