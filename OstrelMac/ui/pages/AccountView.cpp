#include "ui/pages/AccountView.h"

#include "account/AuthModels.h"
#include "account/NamespaceCoordinator.h"
#include "account/NamespaceProfileStore.h"
#include "account/SupabaseManager.h"
#include "foundation/Loc.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/SettingsRows.h"

#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

using mainwindow::fill;
using mainwindow::label;

QString t(const QString& key) { return Loc::shared().t(key); }

QString css(const QColor& c) { return c.name(QColor::HexArgb); }

QWidget* rule(QWidget* parent, const QColor& colour) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    fill(line, colour);
    return line;
}

// The title row of a card; the label is found as the row's only QLabel.
QWidget* cardTitle(QWidget* parent, const QString& name) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(24, 16, 24, 16);
    QLabel* title = label(QString(), 13, QFont::DemiBold, Palette::slate800(), row);
    title->setObjectName(name);
    layout->addWidget(title);
    return row;
}

// A flat button drawn entirely by its style sheet.
QPushButton* flatButton(const QString& name, const QString& style, double points, QFont::Weight weight,
                        QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(widgetFont(points, weight));
    button->setStyleSheet(u"#%1 { %2 } #%1:disabled { opacity: 0.5; }"_s.arg(name, style));
    return button;
}

QLineEdit* field(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFont(widgetFont(14, QFont::Normal));
    edit->setStyleSheet(u"#%1 { background: #FFFFFF; color: #0F172A; border: 1px solid #E2E8F0; border-radius: 8px;"
                        " padding: 10px 14px; }"_s.arg(name));
    return edit;
}

QLabel* pill(const QString& text, QWidget* parent) {
    QLabel* p = label(text, 11, QFont::Medium, Palette::slate600(), parent);
    p->setObjectName(u"accountPill"_s);
    p->setStyleSheet(u"#accountPill { background: #F1F5F9; border-radius: 11px; padding: 6px 10px; }"_s);
    return p;
}

// The button of the step under way: a small progress mark in an 18 pt square instead of its text.
void showBusy(QPushButton* button, const QColor& colour) {
    button->setText(QString());
    button->setIcon(SymbolTable::icon(u"arrow.triangle.2.circlepath"_s, 36, colour));
    button->setIconSize(QSize(18, 18));
}

void defaultPhotoChooser(QWidget* parent, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent, t(u"account.choosePhoto"_s));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(u"Images (*.jpg *.jpeg *.png *.gif *.webp)"_s);
    auto answered = std::make_shared<bool>(false);
    auto pending = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answered, pending](const QString& path) {
        if (*answered) return;
        *answered = true;
        (*pending)(path);
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answered, pending](int) {
        if (*answered) return;
        *answered = true;
        (*pending)(std::nullopt);
    });
    dialog->open();
}

} // namespace

// ---- AccountAvatarView ----

AccountAvatarView::AccountAvatarView(QWidget* parent) : QWidget(parent) { setFixedSize(64, 64); }

void AccountAvatarView::setContent(const QImage& image, const QString& initial) {
    if (image == image_ && initial == initial_) return;
    image_ = image;
    initial_ = initial;
    update();
}

void AccountAvatarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect().adjusted(1, 1, -1, -1);
    QPainterPath circle;
    circle.addEllipse(box);
    p.setClipPath(circle);
    if (!image_.isNull()) {
        const QSizeF scaled = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        p.drawImage(target, image_);
        return;
    }
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, Palette::accentBlue());
    gradient.setColorAt(1, QColor(96, 165, 250));
    p.fillRect(box, gradient);
    p.setPen(Qt::white);
    p.setFont(widgetFont(24, QFont::Bold));
    p.drawText(box, Qt::AlignCenter, initial_);
}

// ---- AccountView ----

AccountView::AccountView(QWidget* parent) : AccountView(AccountViewState::Dependencies{}, nullptr, parent) {}

AccountView::AccountView(AccountViewState::Dependencies dependencies, PhotoChooser chooser, QWidget* parent)
    : QWidget(parent), chooser_(chooser ? std::move(chooser) : PhotoChooser(defaultPhotoChooser)) {
    setObjectName(u"page.account"_s);
    state_ = new AccountViewState(std::move(dependencies), this);
    fill(this, Palette::pageBackground());
    build();
    connect(state_, &AccountViewState::changed, this, &AccountView::refresh);
    connect(&state_->supabaseManager(), &ObservableObject::changed, this, &AccountView::refresh);
    connect(&state_->coordinator(), &ObservableObject::changed, this, &AccountView::refresh);
    connect(&Loc::shared(), &ObservableObject::changed, this, &AccountView::refresh);
    state_->recoveryFocusCoordinator().pendingRequestID.subscribe(this, [this](const auto&) {
        if (stack_->currentWidget() == signedInScroll_) focusRecoverySection();
    });
    refresh();
}

AccountView::~AccountView() {
    // The confirmations are parented to the page and go with it; the state releases its hold.
    if (signOutBox_) signOutBox_->disconnect(this);
    if (recoveryBox_) recoveryBox_->disconnect(this);
}

void AccountView::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    signedOutScroll_ = new QScrollArea(stack_);
    signedOutScroll_->setObjectName(u"account.signedOut"_s);
    signedOutScroll_->setWidgetResizable(true);
    signedOutScroll_->setFrameShape(QFrame::NoFrame);
    signedOutScroll_->setWidget(buildSignedOut());
    stack_->addWidget(signedOutScroll_);

    signedInScroll_ = new QScrollArea(stack_);
    signedInScroll_->setObjectName(u"account.signedIn"_s);
    signedInScroll_->setWidgetResizable(true);
    signedInScroll_->setFrameShape(QFrame::NoFrame);
    signedInScroll_->setWidget(buildSignedIn());
    stack_->addWidget(signedInScroll_);

    overlay_ = buildOverlay();
}

QWidget* AccountView::buildSignedOut() {
    auto* content = new QWidget;
    fill(content, Palette::pageBackground());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    column->setAlignment(Qt::AlignHCenter);
    column->addSpacing(40);

    auto* icon = new QLabel(content);
    SymbolTable::whenRead(icon, [icon] {
        icon->setPixmap(QPixmap::fromImage(
            SymbolTable::image(u"person.crop.circle.badge.questionmark"_s, 64, Palette::slate300())));
    });
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    signedOutTitle_ = label(QString(), 22, QFont::Bold, Palette::slate900(), content);
    header->addWidget(signedOutTitle_, 0, Qt::AlignHCenter);
    signedOutDesc_ = mainwindow::wrappingLabel(QString(), 14, QFont::Normal, Palette::slate500(), 360, content);
    signedOutDesc_->setObjectName(u"account.signedOutDesc"_s);
    signedOutDesc_->setAlignment(Qt::AlignHCenter);
    header->addWidget(signedOutDesc_, 0, Qt::AlignHCenter);
    column->addLayout(header);

    signInError_ = label(QString(), 13, QFont::Normal, Palette::accentRed(), content);
    signInError_->setObjectName(u"account.signInError"_s);
    signInError_->setWordWrap(true);
    signInError_->setAlignment(Qt::AlignHCenter);
    signInError_->setContentsMargins(24, 0, 24, 0);
    signInError_->setTextFormat(Qt::PlainText);
    column->addWidget(signInError_);

    googleButton_ = flatButton(u"accountGoogle"_s,
                               u"background: #FFFFFF; color: #334155; border: 1px solid #E2E8F0; border-radius: 10px;"
                               " padding: 12px 32px;"_s,
                               15, QFont::DemiBold, content);
    googleButton_->setIcon(SymbolTable::icon(u"globe"_s, 32, Palette::slate700()));
    connect(googleButton_, &QPushButton::clicked, this, [this] { state_->signInWithGoogle(); });
    column->addWidget(googleButton_, 0, Qt::AlignHCenter);

    appleButton_ = flatButton(u"accountApple"_s,
                              u"background: #000000; color: #FFFFFF; border: none; border-radius: 10px;"
                              " padding: 12px 32px;"_s,
                              15, QFont::DemiBold, content);
    appleButton_->setIcon(SymbolTable::icon(u"apple.logo"_s, 32, Qt::white));
    connect(appleButton_, &QPushButton::clicked, this, [this] { state_->signInWithApple(); });
    column->addWidget(appleButton_, 0, Qt::AlignHCenter);

    auto* divider = new QWidget(content);
    divider->setMaximumWidth(300);
    divider->setMinimumWidth(300);
    auto* dividerRow = new QHBoxLayout(divider);
    dividerRow->setContentsMargins(0, 0, 0, 0);
    dividerRow->setSpacing(0);
    dividerRow->addWidget(rule(divider, Palette::slate200()), 1);
    orLabel_ = label(QString(), 12, QFont::Normal, Palette::slate400(), divider);
    orLabel_->setContentsMargins(12, 0, 12, 0);
    dividerRow->addWidget(orLabel_);
    dividerRow->addWidget(rule(divider, Palette::slate200()), 1);
    column->addWidget(divider, 0, Qt::AlignHCenter);

    // The e-mail link: a button that reveals the field, then the field with send or resend.
    emailButton_ = flatButton(u"accountEmail"_s,
                              u"background: %1; color: #2D5BFF; border: none; border-radius: 10px;"
                              " padding: 12px 40px;"_s.arg(css(Palette::accentBlue(0.08))),
                              15, QFont::DemiBold, content);
    connect(emailButton_, &QPushButton::clicked, this, [this] { state_->showOTPField.set(true); });
    column->addWidget(emailButton_, 0, Qt::AlignHCenter);

    emailForm_ = new QWidget(content);
    auto* form = new QVBoxLayout(emailForm_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    form->setAlignment(Qt::AlignHCenter);
    emailField_ = field(u"accountEmailField"_s, emailForm_);
    emailField_->setFixedWidth(300);
    // Return sends nothing: the button does.
    connect(emailField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_->emailForOTP.set(text); });
    form->addWidget(emailField_, 0, Qt::AlignHCenter);
    sendButton_ = flatButton(u"accountSend"_s,
                             u"background: #2D5BFF; color: #FFFFFF; border: none; border-radius: 8px;"
                             " padding: 10px 24px;"_s,
                             14, QFont::Medium, emailForm_);
    connect(sendButton_, &QPushButton::clicked, this, [this] { state_->sendMagicLink(); });
    form->addWidget(sendButton_, 0, Qt::AlignHCenter);
    sentBox_ = new QWidget(emailForm_);
    auto* sent = new QVBoxLayout(sentBox_);
    sent->setContentsMargins(0, 0, 0, 0);
    sent->setSpacing(8);
    checkEmail_ = label(QString(), 13, QFont::Normal, Palette::accentGreen(), sentBox_);
    sent->addWidget(checkEmail_, 0, Qt::AlignHCenter);
    resendIn_ = label(QString(), 12, QFont::Normal, Palette::slate400(), sentBox_);
    resendIn_->setObjectName(u"account.resendIn"_s);
    sent->addWidget(resendIn_, 0, Qt::AlignHCenter);
    resendButton_ = flatButton(u"accountResend"_s, u"background: transparent; color: #2D5BFF; border: none;"_s, 13,
                               QFont::Medium, sentBox_);
    connect(resendButton_, &QPushButton::clicked, this, [this] { state_->sendMagicLink(); });
    sent->addWidget(resendButton_, 0, Qt::AlignHCenter);
    form->addWidget(sentBox_, 0, Qt::AlignHCenter);
    column->addWidget(emailForm_, 0, Qt::AlignHCenter);

    consent_ = new QLabel(content);
    consent_->setObjectName(u"account.consent"_s);
    consent_->setFont(widgetFont(11, QFont::Normal));
    consent_->setTextFormat(Qt::RichText);
    consent_->setContentsMargins(0, 8, 0, 0);
    connect(consent_, &QLabel::linkActivated, this, [this](const QString& link) { state_->openLink(QUrl(link)); });
    column->addWidget(consent_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return content;
}

QWidget* AccountView::buildSignedIn() {
    auto* content = new QWidget;
    fill(content, Palette::pageBackground());
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* columnHost = new QWidget(content);
    columnHost->setMaximumWidth(640);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    outer->addWidget(columnHost, 1, Qt::AlignTop);
    outer->addStretch(0);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    pageTitle_ = label(QString(), 24, QFont::Black, Palette::slate900(), columnHost);
    header->addWidget(pageTitle_);
    pageSubtitle_ = label(QString(), 14, QFont::Normal, Palette::slate500(), columnHost);
    pageSubtitle_->setWordWrap(true);
    header->addWidget(pageSubtitle_);
    column->addLayout(header);

    column->addWidget(buildProfileCard());

    auto* recovery = new SettingsCard(columnHost);
    recoverySection_ = recovery;
    recoverySection_->setObjectName(AccountViewState::recoverySectionID);
    recovery->addRow(cardTitle(recoverySection_, u"account.recoveryTitle"_s));
    recovery->addRow(rule(recoverySection_, Palette::slate100()));
    auto* bodyHost = new QWidget(recoverySection_);
    recoveryBody_ = new QVBoxLayout(bodyHost);
    recoveryBody_->setContentsMargins(24, 24, 24, 24);
    recoveryBody_->setSpacing(16);
    recovery->addRow(bodyHost);
    column->addWidget(recoverySection_);

    column->addWidget(buildSignOutCard());
    column->addStretch(1);
    return content;
}

QWidget* AccountView::buildProfileCard() {
    auto* frame = new SettingsCard;
    QWidget* titleRow = cardTitle(frame, u"account.profileTitle"_s);
    profileTitle_ = titleRow->findChild<QLabel*>();
    frame->addRow(titleRow);
    frame->addRow(rule(frame, Palette::slate100()));
    auto* bodyHost = new QWidget(frame);
    auto* body = new QVBoxLayout(bodyHost);
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(20);
    frame->addRow(bodyHost);

    auto* avatarRow = new QHBoxLayout;
    avatarRow->setSpacing(20);
    avatar_ = new AccountAvatarView(bodyHost);
    avatarRow->addWidget(avatar_);
    auto* photo = new QVBoxLayout;
    photo->setSpacing(4);
    changePhoto_ = flatButton(u"accountChangePhoto"_s,
                              u"background: transparent; color: #2D5BFF; border: none;"
                              " text-align: left; padding: 0;"_s,
                              13, QFont::Medium, bodyHost);
    connect(changePhoto_, &QPushButton::clicked, this, &AccountView::chooseAvatar);
    photo->addWidget(changePhoto_, 0, Qt::AlignLeft);
    photoNote_ = label(QString(), 11, QFont::Normal, Palette::slate400(), bodyHost);
    photoNote_->setObjectName(u"account.photoNote"_s);
    photoNote_->setTextFormat(Qt::PlainText);
    photoNote_->setWordWrap(true);
    photo->addWidget(photoNote_);
    avatarRow->addLayout(photo, 1);
    body->addLayout(avatarRow);

    auto* nameBox = new QVBoxLayout;
    nameBox->setSpacing(6);
    nameLabel_ = label(QString(), 12, QFont::Medium, Palette::slate500(), bodyHost);
    nameBox->addWidget(nameLabel_);
    nameField_ = field(u"accountNameField"_s, bodyHost);
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_->userNameDraft.set(text); });
    nameBox->addWidget(nameField_);
    body->addLayout(nameBox);

    auto* emailBox = new QVBoxLayout;
    emailBox->setSpacing(6);
    emailLabel_ = label(QString(), 12, QFont::Medium, Palette::slate500(), bodyHost);
    emailBox->addWidget(emailLabel_);
    emailBox_ = label(QString(), 14, QFont::Normal, Palette::slate500(), bodyHost);
    emailBox_->setObjectName(u"accountEmailBox"_s);
    emailBox_->setTextFormat(Qt::PlainText);
    emailBox_->setStyleSheet(
        u"#accountEmailBox { background: #F8FAFC; border: 1px solid #E2E8F0; border-radius: 8px; padding: 10px 14px; }"_s);
    emailBox->addWidget(emailBox_);
    emailNote_ = label(QString(), 11, QFont::Normal, Palette::slate400(), bodyHost);
    emailBox->addWidget(emailNote_);
    body->addLayout(emailBox);

    auto* saveRow = new QHBoxLayout;
    savedRow_ = new QWidget(bodyHost);
    auto* saved = new QHBoxLayout(savedRow_);
    saved->setContentsMargins(0, 0, 0, 0);
    saved->setSpacing(6);
    auto* check = new QLabel(savedRow_);
    SymbolTable::whenRead(check, [check] {
        check->setPixmap(
            QPixmap::fromImage(SymbolTable::image(u"checkmark.circle.fill"_s, 14, Palette::accentGreen())));
    });
    saved->addWidget(check);
    savedText_ = label(QString(), 13, QFont::Medium, Palette::accentGreen(), savedRow_);
    saved->addWidget(savedText_);
    saveRow->addWidget(savedRow_);
    saveRow->addStretch(1);
    saveButton_ = flatButton(u"accountSave"_s,
                             u"background: #2D5BFF; color: #FFFFFF; border: none; border-radius: 8px;"
                             " padding: 10px 20px;"_s,
                             13, QFont::Medium, bodyHost);
    saveButton_->setStyleSheet(saveButton_->styleSheet() +
                               u" #accountSave:disabled { background: %1; }"_s.arg(css(Palette::accentBlue(0.5))));
    connect(saveButton_, &QPushButton::clicked, this, [this] { state_->saveProfile(); });
    saveRow->addWidget(saveButton_);
    body->addLayout(saveRow);
    return frame;
}

QWidget* AccountView::buildSignOutCard() {
    auto* frame = new SettingsCard;
    auto* rowHost = new QWidget(frame);
    frame->addRow(rowHost);
    auto* row = new QHBoxLayout(rowHost);
    row->setContentsMargins(24, 24, 24, 24);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    signOutTitle_ = label(QString(), 13, QFont::DemiBold, Palette::slate800(), frame);
    texts->addWidget(signOutTitle_);
    signOutDesc_ = label(QString(), 12, QFont::Normal, Palette::slate400(), frame);
    signOutDesc_->setWordWrap(true);
    texts->addWidget(signOutDesc_);
    row->addLayout(texts, 1);
    signOutButton_ = flatButton(u"accountSignOut"_s,
                                u"background: transparent; color: #475569; border: 1px solid #CBD5E1;"
                                " border-radius: 8px; padding: 8px 16px;"_s,
                                13, QFont::Medium, frame);
    connect(signOutButton_, &QPushButton::clicked, this, [this] { state_->requestSignOut(); });
    row->addWidget(signOutButton_, 0, Qt::AlignVCenter);
    return frame;
}

QWidget* AccountView::buildOverlay() {
    auto* backdrop = new QWidget(this);
    backdrop->setObjectName(u"account.signingInOverlay"_s);
    backdrop->setAttribute(Qt::WA_StyledBackground, true);
    backdrop->setStyleSheet(u"#account\\.signingInOverlay { background: rgba(0, 0, 0, 77); }"_s);
    auto* centre = new QVBoxLayout(backdrop);
    centre->setAlignment(Qt::AlignCenter);
    auto* panel = new QWidget(backdrop);
    panel->setObjectName(u"accountOverlayCard"_s);
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(u"#accountOverlayCard { background: #FFFFFF; border-radius: 16px; }"_s);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(0, 0, 0, 38));
    panel->setGraphicsEffect(shadow);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(32, 32, 32, 32);
    stack->setSpacing(16);
    auto* spinner = new QLabel(panel);
    SymbolTable::whenRead(spinner, [spinner] {
        spinner->setPixmap(
            QPixmap::fromImage(SymbolTable::image(u"arrow.triangle.2.circlepath"_s, 38, Palette::slate500())));
    });
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    overlayLine_ = label(QString(), 15, QFont::Medium, Palette::slate700(), panel);
    overlayLine_->setObjectName(u"account.signingInLine"_s);
    stack->addWidget(overlayLine_, 0, Qt::AlignHCenter);
    overlayHint_ = label(QString(), 13, QFont::Normal, Palette::slate500(), panel);
    stack->addWidget(overlayHint_, 0, Qt::AlignHCenter);
    centre->addWidget(panel, 0, Qt::AlignCenter);
    backdrop->hide();
    return backdrop;
}

void AccountView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    state_->appear();
    refresh();
    if (stack_->currentWidget() == signedInScroll_) focusRecoverySection();
}

void AccountView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->setGeometry(rect());
}

void AccountView::chooseAvatar() {
    QPointer<AccountView> self(this);
    chooser_(this, [self](std::optional<QString> path) {
        if (self) self->state_->takeAvatarChoice(path);
    });
}

void AccountView::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    const bool signedIn = state_->isAuthenticated();
    QWidget* shown = signedIn ? signedInScroll_ : signedOutScroll_;
    const bool switched = stack_->currentWidget() != shown;
    stack_->setCurrentWidget(shown);

    refreshSignedOut();
    refreshProfile();
    refreshRecovery();

    signOutTitle_->setText(t(u"account.signOut"_s));
    signOutDesc_->setText(t(u"account.signOutDesc"_s));
    signOutButton_->setText(t(u"account.signOut"_s));

    overlayLine_->setText(state_->signingInText());
    overlayHint_->setText(t(u"account.completeSignIn"_s));
    overlay_->setGeometry(rect());
    overlay_->setVisible(state_->isSigningIn.get());
    if (overlay_->isVisible()) overlay_->raise();

    refreshDialogs();
    refreshing_ = false;

    const qsizetype count = state_->recoveryEntries->size();
    const bool countChanged = lastEntryCount_ && *lastEntryCount_ != count;
    lastEntryCount_ = count;
    if (signedIn && appeared_ && (switched || countChanged)) focusRecoverySection();
}

void AccountView::refreshSignedOut() {
    const AccountViewState& s = *state_;
    signedOutTitle_->setText(t(u"account.signedOutTitle"_s));
    signedOutDesc_->setText(t(u"account.signedOutDesc"_s));
    signInError_->setVisible(s.signInError->has_value());
    signInError_->setText(s.signInError->value_or(QString()));
    const bool busy = s.isSigningIn.get();
    googleButton_->setText(t(u"account.continueGoogle"_s));
    googleButton_->setEnabled(!busy);
    appleButton_->setText(t(u"account.continueApple"_s));
    appleButton_->setEnabled(!busy);
    orLabel_->setText(t(u"account.or"_s));

    emailButton_->setText(t(u"account.signInEmail"_s));
    emailButton_->setEnabled(!busy);
    emailButton_->setVisible(!s.showOTPField.get());
    emailForm_->setVisible(s.showOTPField.get());
    emailField_->setPlaceholderText(t(u"account.enterEmail"_s));
    if (emailField_->text() != s.emailForOTP.get()) emailField_->setText(s.emailForOTP.get());
    sendButton_->setText(t(u"account.sendSignInLink"_s));
    sendButton_->setVisible(!s.otpSent.get());
    sendButton_->setEnabled(!busy && !s.emailForOTP->isEmpty());
    sentBox_->setVisible(s.otpSent.get());
    checkEmail_->setText(t(u"account.checkEmail"_s));
    const int countdown = s.resendCountdown.get();
    resendIn_->setVisible(countdown >= 1);
    resendIn_->setText(t(u"account.resendIn"_s).replace(u"%d"_s, QString::number(countdown)));
    resendButton_->setVisible(countdown <= 0);
    resendButton_->setText(t(u"account.resendLink"_s));
    resendButton_->setEnabled(!busy);

    const auto link = [](const QUrl& url, const QString& text) {
        return u"<a href=\"%1\" style=\"color:#2D5BFF; text-decoration:none;\">%2</a>"_s.arg(
            url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped());
    };
    const auto plain = [](const QString& text) {
        return u"<span style=\"color:#94A3B8;\">%1</span>"_s.arg(text.toHtmlEscaped());
    };
    consent_->setText(plain(t(u"account.consentPrefix"_s)) + link(s.termsURL(), t(u"account.termsLink"_s)) +
                      plain(t(u"account.consentAnd"_s)) + link(s.privacyURL(), t(u"account.privacyLink"_s)) +
                      plain(t(u"account.consentSuffix"_s)));
}

void AccountView::refreshProfile() {
    const AccountViewState& s = *state_;
    pageTitle_->setText(t(u"account.title"_s));
    pageSubtitle_->setText(t(u"account.subtitle"_s));
    profileTitle_->setText(t(u"account.profile"_s));
    avatar_->setContent(s.currentAvatarImage(), s.avatarInitial());
    changePhoto_->setText(t(u"account.changePhoto"_s));
    const bool hasError = !s.avatarError->isEmpty();
    photoNote_->setText(hasError ? s.avatarError.get() : t(u"account.photoLimit"_s));
    photoNote_->setFont(widgetFont(11, hasError ? QFont::Medium : QFont::Normal));
    mainwindow::setTextColour(photoNote_, hasError ? Palette::accentRed() : Palette::slate400());
    nameLabel_->setText(t(u"account.displayName"_s));
    nameField_->setPlaceholderText(t(u"account.namePlaceholder"_s));
    if (nameField_->text() != s.userNameDraft.get()) nameField_->setText(s.userNameDraft.get());
    emailLabel_->setText(t(u"account.email"_s));
    emailBox_->setText(s.emailText());
    emailNote_->setText(t(u"account.emailNote"_s));
    savedRow_->setVisible(s.savedToast.get());
    savedText_->setText(t(u"account.changesSaved"_s));
    saveButton_->setText(t(u"account.saveChanges"_s));
    saveButton_->setEnabled(s.hasProfileChanges() && s.profileStore() != nullptr);
}

void AccountView::refreshRecovery() {
    const bool visible = state_->showsRecoverySection();
    recoverySection_->setVisible(visible);
    if (!visible) return;
    if (auto* title = recoverySection_->findChild<QLabel*>(u"account.recoveryTitle"_s))
        title->setText(t(u"account.localDataRecovery"_s));
    // Rebuilt only when what it shows changed, so a button is never deleted under its click.
    QString signature = state_->importTargetLabel() + u'|' + state_->recoveryActionError->value_or(u"-"_s) + u'|' +
                        state_->claimingRecoveryID->value_or(u"-"_s) + u'|' +
                        state_->deletingRecoveryID->value_or(u"-"_s) + u'|' + Loc::shared().language.get();
    for (const RecoveryEntry& e : state_->recoveryEntries.get())
        signature += u'|' + e.id + QString::number(int(e.promptState)) +
                     QString::number(e.legacySourceDisposition ? int(*e.legacySourceDisposition) : -1);
    if (signature == recoverySignature_) return;
    recoverySignature_ = signature;
    rebuildRecoverySection();
}

void AccountView::rebuildRecoverySection() {
    while (QLayoutItem* item = recoveryBody_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QWidget* host = recoveryBody_->parentWidget();
    QLabel* context = label(t(u"account.localDataRecoveryContext"_s), 13, QFont::Normal, Palette::slate500(), host);
    context->setWordWrap(true);
    recoveryBody_->addWidget(context);
    if (const std::optional<QString>& error = state_->recoveryActionError.get()) {
        QLabel* line = label(*error, 12, QFont::Medium, Palette::accentRed(), host);
        line->setObjectName(u"account.recoveryError"_s);
        line->setWordWrap(true);
        line->setTextFormat(Qt::PlainText);
        recoveryBody_->addWidget(line);
    }
    for (const RecoveryEntry& entry : state_->pendingEntries()) recoveryBody_->addWidget(recoveryCard(entry, false));
    for (const RecoveryEntry& entry : state_->retainedEntries()) recoveryBody_->addWidget(recoveryCard(entry, true));
    // Shown now rather than on a later turn, so the section never stands there without its cards.
    for (int i = 0; i < recoveryBody_->count(); ++i)
        if (QWidget* w = recoveryBody_->itemAt(i)->widget()) w->show();
}

QWidget* AccountView::recoveryCard(const RecoveryEntry& entry, bool retained) {
    auto* box = new QWidget(recoveryBody_->parentWidget());
    box->setObjectName(u"accountRecoveryEntry"_s);
    box->setProperty("entryID", entry.id);
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(u"#accountRecoveryEntry { background: #F8FAFC; border-radius: 10px; }"_s);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    const QString count = QString::number(entry.itemCount);
    QLabel* summary = label(t(retained ? u"account.localDataRetainedSummary"_s : u"account.localDataRecoverySummary"_s)
                                .replace(u"%d"_s, count),
                            14, QFont::Medium, Palette::slate800(), box);
    summary->setWordWrap(true);
    layout->addWidget(summary);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    pills->addWidget(pill(
        t(u"account.localDataApproximateSize"_s).replace(u"%@"_s, AccountViewState::sizeText(entry.approximateBytes)),
        box));
    if (const std::optional<QString> date = retained ? state_->importedOnText(entry) : state_->lastActiveText(entry))
        pills->addWidget(pill(
            t(retained ? u"account.localDataImportedOn"_s : u"account.localDataLastActive"_s).replace(u"%@"_s, *date),
            box));
    pills->addStretch(1);
    layout->addLayout(pills);

    const bool busy = state_->isRecoveryBusy();
    const QString redStyle = u"background: transparent; color: #EF4444; border: 1px solid %1; border-radius: 8px;"
                             " padding: 9px 14px;"_s.arg(css(Palette::accentRed(0.35)));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    const bool deleting = state_->deletingRecoveryID.get() == entry.id;
    if (!retained) {
        QPushButton* import = flatButton(u"accountImport"_s,
                                         u"background: #2D5BFF; color: #FFFFFF; border: none; border-radius: 8px;"
                                         " padding: 9px 16px;"_s,
                                         13, QFont::DemiBold, box);
        const bool claiming = state_->claimingRecoveryID.get() == entry.id;
        if (claiming)
            showBusy(import, Qt::white);
        else
            import->setText(t(u"account.localDataClaim"_s).replace(u"%@"_s, state_->importTargetLabel()));
        import->setProperty("busy", claiming);
        import->setEnabled(!busy);
        connect(import, &QPushButton::clicked, this, [this, entry] { state_->claimRecoveryEntry(entry); });
        buttons->addWidget(import);
    }
    QPushButton* remove = flatButton(u"accountDelete"_s, redStyle, 13, QFont::Medium, box);
    if (deleting)
        showBusy(remove, Palette::accentRed());
    else
        remove->setText(t(retained ? u"account.localDataDeleteOriginalCopy"_s : u"account.localDataDelete"_s));
    remove->setProperty("busy", deleting);
    remove->setEnabled(!busy);
    const auto kind = retained ? AccountViewState::RecoveryDialogKind::deleteRetained
                               : AccountViewState::RecoveryDialogKind::deletePending;
    connect(remove, &QPushButton::clicked, this, [this, kind, entry] { state_->presentRecoveryDialog(kind, entry); });
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return box;
}

void AccountView::refreshDialogs() {
    // Sign-out confirmation.
    if (state_->showSignOutAlert.get() && !signOutBox_) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, t(u"account.signOutConfirm"_s), t(u"account.signOutConfirm"_s),
                                    QMessageBox::NoButton, this);
        box->setObjectName(u"account.signOutAlert"_s);
        box->setInformativeText(t(u"account.signOutMsg"_s));
        QPushButton* cancel = box->addButton(t(u"history.cancel"_s), QMessageBox::RejectRole);
        QPushButton* confirm = box->addButton(t(u"account.signOut"_s), QMessageBox::DestructiveRole);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        box->setWindowModality(Qt::WindowModal);
        connect(box, &QMessageBox::finished, this, [this, box, confirm] {
            const bool confirmed = box->clickedButton() == confirm;
            box->deleteLater();
            if (confirmed)
                state_->confirmSignOut();
            else
                state_->showSignOutAlert.set(false);
        });
        signOutBox_ = box;
        box->open();
    } else if (!state_->showSignOutAlert.get() && signOutBox_) {
        QMessageBox* box = signOutBox_;
        signOutBox_ = nullptr;
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }

    // Recovery confirmation: one at a time; a new one replaces what is shown.
    const std::optional<AccountViewState::RecoveryDialogState>& dialog = state_->activeRecoveryDialog.get();
    if (recoveryBox_ && dialog != shownDialog_) {
        QMessageBox* box = recoveryBox_;
        recoveryBox_ = nullptr;
        box->disconnect(this);
        box->close();
        box->deleteLater();
        shownDialog_.reset();
    }
    if (dialog && !recoveryBox_) {
        const AccountViewState::RecoveryDialogActions actions = state_->recoveryDialogActions(*dialog);
        auto* box = new QMessageBox(QMessageBox::Warning, state_->recoveryDialogTitle(), state_->recoveryDialogTitle(),
                                    QMessageBox::NoButton, this);
        box->setObjectName(u"account.recoveryAlert"_s);
        box->setInformativeText(state_->recoveryDialogMessage(*dialog));
        QPushButton* cancel = box->addButton(actions.cancelTitle, QMessageBox::RejectRole);
        QPushButton* confirm = box->addButton(actions.destructiveTitle, QMessageBox::DestructiveRole);
        // Return takes the harmless choice.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        box->setWindowModality(Qt::WindowModal);
        const AccountViewState::RecoveryDialogState shown = *dialog;
        connect(box, &QMessageBox::finished, this, [this, box, confirm, shown] {
            const bool confirmed = box->clickedButton() == confirm;
            recoveryBox_ = nullptr;
            shownDialog_.reset();
            box->deleteLater();
            if (confirmed)
                state_->performRecoveryDialogAction(shown);
            else
                state_->dismissRecoveryDialog();
        });
        recoveryBox_ = box;
        shownDialog_ = shown;
        box->open();
    }
}

void AccountView::focusRecoverySection() {
    QPointer<AccountView> self(this);
    state_->focusRecoverySectionIfRequested([self] {
        if (!self || !self->recoverySection_->isVisible()) return;
        QWidget* content = self->signedInScroll_->widget();
        const int top = self->recoverySection_->mapTo(content, QPoint(0, 0)).y();
        self->signedInScroll_->verticalScrollBar()->setValue(top);
    });
}

} // namespace ostrel
