#pragma once
// The main window's Getting Started page: a launch pad with one card per mode (dictation, Quick
// Answer, prompt builder) naming the current hotkey and opening the practice guide or a feature
// video, and a permissions card with live flags, a way to fix them and a shortcut to the
// browser's extensions page. It opens no window itself: it posts the open requests the
// application delegate handles. Permission polling runs while the page is shown.

#include "ui/guide/GuideSteps.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace ostrel {

class GuideSectionCard;
class GuideInlineNotice;
class PermissionManager;
class GuideHotkeys;

class GettingStartedView : public QWidget {
    Q_OBJECT
public:
    static inline const QString chromeBundleIdentifier = QStringLiteral("com.google.Chrome");
    static inline const QString chromeExtensionsURL = QStringLiteral("chrome://extensions");
    // Where a missing browser is downloaded from; a setting.
    static inline const QString chromeDownloadURLKey = QStringLiteral("gettingStarted.chromeDownloadURL");
    static inline const QString defaultChromeDownloadURL = QStringLiteral("https://www.google.com/chrome/");

    explicit GettingStartedView(QWidget* parent = nullptr);
    ~GettingStartedView() override;

    void openGuide(GettingStartedGuideStep step);
    void openFeatureVideo(FeatureVideoType feature);
    void openPermissionOnboarding();
    void openChromeExtensions();

    // The last failure to open the extensions page; shown nowhere.
    const std::optional<QString>& browserActionError() const { return browserActionError_; }
    QString qnaNotice() const;
    QString promptBuilderNotice() const;
    bool showsAllGranted() const { return allGranted_; }
    GuideSectionCard* permissionsCard() const { return permissionsCard_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    // Everything is read live from the language, the hotkeys and the permissions: any change
    // lays the page out again.
    void build();

    PermissionManager& permissions_;
    GuideHotkeys& hotkeys_;
    QWidget* body_ = nullptr;
    GuideInlineNotice* qnaNotice_ = nullptr;
    GuideInlineNotice* promptNotice_ = nullptr;
    GuideSectionCard* permissionsCard_ = nullptr;
    bool allGranted_ = false;
    bool polling_ = false;
    std::optional<QString> browserActionError_;
};

} // namespace ostrel
