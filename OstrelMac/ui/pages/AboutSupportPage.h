#pragma once
// The main window's About page: one card telling which version and build runs, checking for
// updates with the last check's result, marking a beta build, and letting the user join or leave
// the Beta update channel (leaving asks first); below, the bug-report link, the diagnostic upload
// (asked first, with its progress and an alert telling what became of the bundle) and the links
// to the web site and the privacy policy.

#include "foundation/CrashReporter.h"
#include "foundation/UpdateManager.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace ostrel {

class Pasteboard;
class SettingsSection;
class SymbolView;
class UserDefaults;
class Workspace;

// A footer link: muted text that turns accent-coloured and underlined under the pointer; a click
// opens the address when it parses as a web address.
class AboutSupportLink : public QAbstractButton {
    Q_OBJECT
public:
    AboutSupportLink(const QString& title, const QString& url, Workspace& workspace, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setURL(const QString& url) { url_ = url; }
    QString url() const { return url_; }
    bool isHovered() const { return isHovered_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void openLink();
    QString url_;
    Workspace& workspace_;
    bool isHovered_ = false;
};

class AboutSupportPane : public QWidget {
    Q_OBJECT
public:
    // Unset members are the shared services.
    struct Dependencies {
        UpdateManager* updateManager = nullptr;
        UserDefaults* defaults = nullptr;
        Workspace* workspace = nullptr;
        std::optional<bool> isBetaBuild; // the bundle's build channel when unset
        // Packages and sends the bundle (the crash reporter's by default); the callback runs
        // right before the send.
        std::function<QCoro::Task<CrashReporter::DiagnosticUploadResult>(std::function<void()>)> uploadDiagnosticBundle;
        Pasteboard* pasteboard = nullptr;
        std::optional<QString> websiteURL; // the build's "OstrelWebsiteURL" when unset
    };
    using DiagnosticUploadResult = CrashReporter::DiagnosticUploadResult;

    explicit AboutSupportPane(QWidget* parent = nullptr);
    explicit AboutSupportPane(Dependencies dependencies, QWidget* parent = nullptr);

    // What the card shows now.
    std::optional<QString> updateStatusText() const;
    QColor updateStatusColor() const;
    bool showsUpdateChannel() const;
    bool showsBetaBanner() const;
    bool betaChannelEnabled() const;
    QString versionLine() const;
    QString buildLine() const;
    QAbstractButton* checkButton() const { return checkButton_; }
    QAbstractButton* channelButton() const { return channelButton_; }
    // The open leave-beta question; null when none is open.
    QMessageBox* leaveBetaConfirmation() const;

    void checkForUpdates();
    void toggleBetaChannel();
    void leaveBetaChannel();
    void leaveBetaAndDownloadStable();

    // The support rows.
    // The maker's page at `path` on the build's web site; empty when the site is not set.
    QString makerPage(const QString& path) const;
    QAbstractButton* reportBugButton() const { return reportBugButton_; }
    QAbstractButton* uploadButton() const { return uploadButton_; }
    AboutSupportLink* websiteLink() const { return websiteLink_; }
    AboutSupportLink* privacyLink() const { return privacyLink_; }
    bool diagShowConfirm() const;
    bool diagWorking() const { return diagWorking_; }
    QString diagWorkingText() const { return diagWorkingText_; }
    const std::optional<DiagnosticUploadResult>& diagOutcome() const { return diagOutcome_; }
    QString diagOutcomeTitle() const;
    QString diagOutcomeMessage() const;
    // The alert's buttons as their text keys, in order.
    QStringList diagOutcomeActions() const;
    // The open upload question and outcome alert; null when none is open.
    QMessageBox* diagConfirmation() const;
    QMessageBox* diagOutcomeAlert() const;

    void openFeedbackForm();
    // The Upload button: asks first.
    void requestDiagnosticUpload();
    // The question's agree button: packages and sends the bundle, then shows the outcome.
    void startDiagnosticUpload();
    // One of the alert's buttons, by its text key; every one closes the alert.
    void performDiagOutcomeAction(const QString& key);
    void dismissDiagOutcome();

private:
    void build();
    void buildSupportRows(QVBoxLayout* rows, QWidget* card);
    void refresh();
    void refreshSupport();
    void presentDiagOutcome();
    void finishDiagnosticUpload(DiagnosticUploadResult result);
    bool isBeta() const;

    Dependencies deps_;
    SettingsSection* section_ = nullptr;
    QWidget* banner_ = nullptr;
    QWidget* bannerDivider_ = nullptr;
    QLabel* bannerTitle_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* build_ = nullptr;
    QAbstractButton* checkButton_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QWidget* statusDivider_ = nullptr;
    SymbolView* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QWidget* channelRow_ = nullptr;
    QWidget* channelDivider_ = nullptr;
    QLabel* channelTitle_ = nullptr;
    QLabel* channelText_ = nullptr;
    QWidget* channelBadge_ = nullptr;
    QAbstractButton* channelButton_ = nullptr;
    QPointer<QMessageBox> leaveConfirm_;

    QLabel* reportBugTitle_ = nullptr;
    QLabel* reportBugText_ = nullptr;
    QAbstractButton* reportBugButton_ = nullptr;
    QLabel* uploadTitle_ = nullptr;
    QLabel* uploadText_ = nullptr;
    QAbstractButton* uploadButton_ = nullptr;
    AboutSupportLink* websiteLink_ = nullptr;
    AboutSupportLink* privacyLink_ = nullptr;
    bool diagWorking_ = false;
    QString diagWorkingText_;
    std::optional<DiagnosticUploadResult> diagOutcome_;
    QPointer<QMessageBox> diagConfirm_;
    QPointer<QMessageBox> diagAlert_;
};

class AboutSupportPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutSupportPage(QWidget* parent = nullptr);
    AboutSupportPage(AboutSupportPane::Dependencies dependencies, QWidget* parent = nullptr);
    AboutSupportPane* pane() const { return pane_; }

private:
    QLabel* title_ = nullptr;
    AboutSupportPane* pane_ = nullptr;
};

} // namespace ostrel
