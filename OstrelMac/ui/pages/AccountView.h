#pragma once
// The account page of the main window. Signed out: the invitation to sign in with a provider or
// an e-mail link, under a progress overlay while a request runs. Signed in: the header, the
// profile card, the section of local history kept from before accounts (only on a legacy
// install with entries) and the sign-out card. Its state is an AccountViewState of its own.

#include "ui/pages/AccountViewState.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace ostrel {

// The avatar circle: the image cropped to a circle, else the initial on the accent gradient.
class AccountAvatarView : public QWidget {
    Q_OBJECT
public:
    explicit AccountAvatarView(QWidget* parent = nullptr);
    void setContent(const QImage& image, const QString& initial);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QString initial_;
};

class AccountView : public QWidget {
    Q_OBJECT
public:
    // Opens the photo chooser and answers with the picked file, or none; Qt's dialog when unset.
    using PhotoChooser = std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)>;

    explicit AccountView(QWidget* parent = nullptr);
    AccountView(AccountViewState::Dependencies dependencies, PhotoChooser chooser, QWidget* parent = nullptr);
    ~AccountView() override;

    AccountViewState& state() const { return *state_; }
    // The open confirmation, for tests and the gallery; null when none is open.
    QMessageBox* signOutAlert() const { return signOutBox_; }
    QMessageBox* recoveryAlert() const { return recoveryBox_; }
    void chooseAvatar();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* buildSignedOut();
    QWidget* buildSignedIn();
    QWidget* buildProfileCard();
    QWidget* buildSignOutCard();
    QWidget* buildOverlay();
    void refresh();
    void refreshSignedOut();
    void refreshProfile();
    void refreshRecovery();
    void refreshDialogs();
    void rebuildRecoverySection();
    QWidget* recoveryCard(const RecoveryEntry& entry, bool retained);
    void focusRecoverySection();

    AccountViewState* state_ = nullptr;
    PhotoChooser chooser_;
    bool appeared_ = false;
    bool refreshing_ = false;

    QStackedWidget* stack_ = nullptr;
    QScrollArea* signedOutScroll_ = nullptr;
    QScrollArea* signedInScroll_ = nullptr;
    QWidget* overlay_ = nullptr;
    QLabel* overlayLine_ = nullptr;
    QLabel* overlayHint_ = nullptr;

    // Signed out.
    QLabel* signedOutTitle_ = nullptr;
    QLabel* signedOutDesc_ = nullptr;
    QLabel* signInError_ = nullptr;
    QPushButton* googleButton_ = nullptr;
    QPushButton* appleButton_ = nullptr;
    QLabel* orLabel_ = nullptr;
    QPushButton* emailButton_ = nullptr;
    QWidget* emailForm_ = nullptr;
    QLineEdit* emailField_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QWidget* sentBox_ = nullptr;
    QLabel* checkEmail_ = nullptr;
    QLabel* resendIn_ = nullptr;
    QPushButton* resendButton_ = nullptr;
    QLabel* consent_ = nullptr;

    // Signed in.
    QLabel* pageTitle_ = nullptr;
    QLabel* pageSubtitle_ = nullptr;
    QLabel* profileTitle_ = nullptr;
    AccountAvatarView* avatar_ = nullptr;
    QPushButton* changePhoto_ = nullptr;
    QLabel* photoNote_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLabel* emailLabel_ = nullptr;
    QLabel* emailBox_ = nullptr;
    QLabel* emailNote_ = nullptr;
    QWidget* savedRow_ = nullptr;
    QLabel* savedText_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QWidget* recoverySection_ = nullptr;
    QVBoxLayout* recoveryBody_ = nullptr;
    QString recoverySignature_;
    QLabel* signOutTitle_ = nullptr;
    QLabel* signOutDesc_ = nullptr;
    QPushButton* signOutButton_ = nullptr;

    QPointer<QMessageBox> signOutBox_;
    QPointer<QMessageBox> recoveryBox_;
    std::optional<AccountViewState::RecoveryDialogState> shownDialog_;
    std::optional<qsizetype> lastEntryCount_;
};

} // namespace ostrel
