#pragma once
// The main window's About page: one card telling which version and build runs, checking for
// updates with the last check's result, marking a beta build, and letting the user join or leave
// the Beta update channel (leaving asks first).

#include "foundation/UpdateManager.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace ostrel {

class SettingsSection;
class SymbolView;
class UserDefaults;
class Workspace;

class AboutSupportPane : public QWidget {
    Q_OBJECT
public:
    // Unset members are the shared services.
    struct Dependencies {
        UpdateManager* updateManager = nullptr;
        UserDefaults* defaults = nullptr;
        Workspace* workspace = nullptr;
        std::optional<bool> isBetaBuild; // the bundle's build channel when unset
    };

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

private:
    void build();
    void refresh();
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
