#pragma once
// The settings window's eye-tracking pane: the switch that pauses eye tracking everywhere, the
// gaze companion's live status with a gaze test, the gaze-driven features with their switches
// and, with two or more screens, the screen gaze belongs to. Every setting it writes is stored at
// once and followed by the window's save action. It holds the gaze stream only while a test runs.

#include "gaze/GazeDisplayBinding.h"
#include "runtime/Clock.h"
#include "runtime/json/EnumText.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;

namespace ostrel {

class GazeSidecarClient;
class SettingsSection;
class UserDefaults;
class WindowServer;

enum class EyeTrackingCompanionStatus { off, searching, standby, waiting, preview, updateRequired, ready };
constexpr auto enumText(EyeTrackingCompanionStatus) {
    using enum EyeTrackingCompanionStatus;
    return std::to_array<EnumCase<EyeTrackingCompanionStatus>>({{off, "off"},
                                                                {searching, "searching"},
                                                                {standby, "standby"},
                                                                {waiting, "waiting"},
                                                                {preview, "preview"},
                                                                {updateRequired, "updateRequired"},
                                                                {ready, "ready"}});
}

class EyeTrackingPane : public QWidget {
    Q_OBJECT
public:
    static inline const QString kGazeSourceKey = QStringLiteral("gaze.source");
    static inline const QString kDisplayBindingKey = QStringLiteral("gaze.display.binding");
    static inline const QString kDictalineDeliveryKey = QStringLiteral("settings.eyeTracking.dictalineDelivery");
    static inline const QString kTargetFeedbackKey = QStringLiteral("settings.eyeTracking.selectedTargetFeedback");
    static inline const QString kQuickAnswerGazeKey = QStringLiteral("settings.eyeTracking.quickAnswerGaze");
    static inline const QString kReferenceCaptureKey = QStringLiteral("dictaline.deixisGrounding");
    static inline const QString kGazeDotKey = QStringLiteral("dictaline.deixisCaptureIndicator");
    static inline const QString kHostKey = QStringLiteral("gaze.device.host");
    static inline const QString kPortKey = QStringLiteral("gaze.device.port");

    // Unset members are the shared services.
    struct Dependencies {
        GazeSidecarClient* gazeClient = nullptr;
        UserDefaults* defaults = nullptr;
        WindowServer* windowServer = nullptr;
        Clock* clock = nullptr;
        // Hides a showing target highlight (the application's feedback controller by default).
        std::function<void()> dismissTargetFeedback;
        std::optional<bool> isBetaBuild; // the bundle's build channel when unset
    };

    explicit EyeTrackingPane(std::function<void()> onSave, QWidget* parent = nullptr);
    EyeTrackingPane(std::function<void()> onSave, Dependencies dependencies, QWidget* parent = nullptr);
    ~EyeTrackingPane() override;

    // State
    bool isEyeTrackingEnabled() const;
    bool isTestingGaze() const { return isTestingGaze_; }
    bool qaUsesBuiltIn() const { return qaUsesBuiltIn_; }
    int screenListRefresh() const { return screenListRefresh_; }
    QWidget* hostWindow() const { return hostWindow_.data(); }
    QString gazeDisplayBinding() const;
    EyeTrackingCompanionStatus companionStatus() const;
    // What the status badge shows since the pane last drew its state.
    EyeTrackingCompanionStatus shownStatus() const { return shownStatus_; }
    QString shownStatusTitle() const;
    QString companionStatusTitle() const;
    QString companionStatusDescription() const;
    QColor companionStatusColor() const;
    // The endpoint the pane points the link at: the stored one, loopback port 8765 by default.
    std::pair<QString, quint16> companionEndpoint() const;
    // The display card is shown (two or more numbered screens).
    bool showsDisplayCard() const;

    // Actions
    void setEyeTrackingEnabled(bool enabled);
    void setDictalineDelivery(bool enabled);
    void setSelectedTargetFeedback(bool enabled);
    void setQuickAnswerGaze(bool enabled);
    void setReferenceCapture(bool enabled);
    void setGazeDot(bool enabled);
    void setDisplayBinding(const QString& value);
    void toggleGazeTest();
    void stopGazeTest();

    // Lifecycle (run by the widget's own show, hide and window events; public for the window)
    void handleAppear();
    void normalizeStoredSettings();
    void normalizeDisplayBinding();
    void handleScreenParametersChange();
    void handleWindowWillClose(QWidget* window);
    void refreshQAUsesBuiltIn();

    // Controls, for the window and tests.
    QAbstractButton* eyeTrackingSwitch() const { return eyeTrackingSwitch_; }
    QAbstractButton* gazeTestButton() const { return testButton_; }
    QAbstractButton* featureSwitch(const QString& key) const;
    QWidget* companionCard() const { return companionCard_; }
    QWidget* displayCard() const { return displayCard_; }
    QWidget* featureRow(const QString& key) const;
    QComboBox* displayPicker() const { return displayPicker_; }
    // The opacity a dimmed block is drawn at (1.0 when not dimmed).
    double blockOpacity(const QWidget* block) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    void refreshDisplayPicker();
    void watchHostWindow();
    void scheduleGazeExpiry();
    void store(const QString& key, bool value);
    bool flag(const QString& key) const;
    QString gazeSource() const;
    void connectLink();
    void save();

    std::function<void()> onSave_;
    Dependencies deps_;
    int screenListRefresh_ = 0;
    bool qaUsesBuiltIn_ = true;
    bool isTestingGaze_ = false;
    bool refreshing_ = false;
    EyeTrackingCompanionStatus shownStatus_ = EyeTrackingCompanionStatus::off;
    QPointer<QWidget> hostWindow_;
    TimerHandle gazeExpiry_;

    SettingsSection* section_ = nullptr;
    QWidget* badge_ = nullptr;
    QAbstractButton* eyeTrackingSwitch_ = nullptr;
    QLabel* switchTitle_ = nullptr;
    QLabel* switchText_ = nullptr;
    QWidget* companionCard_ = nullptr;
    QLabel* companionTitle_ = nullptr;
    QWidget* statusBadge_ = nullptr;
    QLabel* statusText_ = nullptr;
    QAbstractButton* testButton_ = nullptr;
    QLabel* benefitsTitle_ = nullptr;
    QWidget* featuresCard_ = nullptr;
    struct FeatureRow {
        QString key;
        QString titleKey;
        QString descriptionKey;
        QWidget* row = nullptr;
        QLabel* title = nullptr;
        QLabel* description = nullptr;
        QAbstractButton* toggle = nullptr;
    };
    QList<FeatureRow> features_;
    QWidget* displayCard_ = nullptr;
    QLabel* displayTitle_ = nullptr;
    QLabel* displayText_ = nullptr;
    QComboBox* displayPicker_ = nullptr;
    QLabel* note_ = nullptr;
};

} // namespace ostrel
