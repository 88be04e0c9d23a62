#include "ui/pages/AboutSupportPage.h"

#include "foundation/Loc.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/BuildBadges.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned accent = 0x2D5BFF;

QLabel* textLabel(double points, QFont::Weight weight, unsigned colour, bool wraps, QWidget* parent,
                  bool monospaced = false) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    l->setFont(widgetFont(points, weight, monospaced));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, WidgetColor::rgb(colour));
    l->setPalette(pal);
    return l;
}

QHBoxLayout* rowLayout(QWidget* row, int vertical, int spacing = 8) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, vertical, 20, vertical);
    layout->setSpacing(spacing);
    return layout;
}

// The beta banner's tinted band.
class BannerRow final : public QWidget {
public:
    explicit BannerRow(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), WidgetColor::rgb(0xF5F3FF, 0.55));
        const QRectF tile(20, (height() - 34) / 2.0, 34, 34);
        p.setRenderHint(QPainter::Antialiasing);
        paintShape(p, roundedPath(tile, 9), WidgetColor::rgb(0xF5F3FF), WidgetColor::rgb(0xDDD6FE), 1);
    }
};

// The check button: the symbol and the text in the accent colour, no chrome.
class CheckButton final : public QAbstractButton {
public:
    explicit CheckButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setSymbol(const QString& symbol) {
        symbol_ = symbol;
        update();
    }
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(12, QFont::DemiBold));
        return {int(std::ceil(12 + 6 + m.horizontalAdvance(text()))) + 2, int(std::ceil(m.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = WidgetColor::rgb(accent, isEnabled() ? 1.0 : 0.5);
        SymbolTable::paint(p, symbol_, 12, QRectF(0, 0, 12, height()), colour);
        p.setFont(widgetFont(12, QFont::DemiBold));
        p.setPen(colour);
        p.drawText(QRectF(18, 0, width() - 18, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString symbol_ = u"arrow.clockwise"_s;
};

} // namespace

AboutSupportPane::AboutSupportPane(QWidget* parent) : AboutSupportPane(Dependencies{}, parent) {}

AboutSupportPane::AboutSupportPane(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
    if (!deps_.updateManager) deps_.updateManager = &UpdateManager::shared();
    if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
    if (!deps_.workspace) deps_.workspace = &Platform::shared().workspace();
    if (!deps_.uploadDiagnosticBundle)
        deps_.uploadDiagnosticBundle = [](std::function<void()> onUploadStarted) {
            return CrashReporter::shared().uploadDiagnosticBundle(std::move(onUploadStarted));
        };
    if (!deps_.pasteboard) deps_.pasteboard = &Platform::shared().pasteboard();
    build();
    refresh();
    connect(deps_.updateManager, &ObservableObject::changed, this, &AboutSupportPane::refresh);
    connect(&Loc::shared(), &ObservableObject::changed, this, &AboutSupportPane::refresh);
}

bool AboutSupportPane::isBeta() const { return deps_.isBetaBuild.value_or(UpdateManager::isBetaBuild()); }

void AboutSupportPane::build() {
    auto* card = new SettingsCard(nullptr);
    QVBoxLayout* rows = card->rows();

    banner_ = new BannerRow(card);
    auto* bannerLine = rowLayout(banner_, 14, 12);
    bannerLine->addWidget(new SymbolView(u"testtube.2"_s, 16, WidgetColor::rgb(0x6D28D9), QSize(34, 34), banner_));
    auto* bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(3);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    bannerTitle_ = textLabel(13, QFont::Bold, 0x0F172A, false, banner_);
    titleLine->addWidget(bannerTitle_);
    titleLine->addWidget(new BetaBuildBadge(true, banner_));
    titleLine->addStretch(1);
    bannerTexts->addLayout(titleLine);
    bannerText_ = textLabel(12, QFont::Normal, 0x64748B, true, banner_);
    bannerTexts->addWidget(bannerText_);
    bannerLine->addLayout(bannerTexts, 1);
    rows->addWidget(banner_);
    bannerDivider_ = new SectionDivider(card);
    rows->addWidget(bannerDivider_);

    auto* versionRow = new QWidget(card);
    auto* versionLine = rowLayout(versionRow, 16);
    auto* versionTexts = new QVBoxLayout;
    versionTexts->setSpacing(4);
    version_ = textLabel(13, QFont::DemiBold, 0x1E293B, false, versionRow);
    build_ = textLabel(12, QFont::Medium, 0x94A3B8, false, versionRow, true);
    versionTexts->addWidget(version_);
    versionTexts->addWidget(build_);
    versionLine->addLayout(versionTexts);
    versionLine->addStretch(1);
    checkButton_ = new CheckButton(versionRow);
    connect(checkButton_, &QAbstractButton::clicked, this, &AboutSupportPane::checkForUpdates);
    versionLine->addWidget(checkButton_);
    rows->addWidget(versionRow);

    statusDivider_ = new SectionDivider(card);
    rows->addWidget(statusDivider_);
    statusRow_ = new QWidget(card);
    auto* statusLine = rowLayout(statusRow_, 14, 6);
    statusIcon_ = new SymbolView(u"checkmark.circle.fill"_s, 13, Qt::black, QSize(14, 14), statusRow_);
    statusText_ = textLabel(12, QFont::Normal, 0x64748B, true, statusRow_);
    statusLine->addWidget(statusIcon_);
    statusLine->addWidget(statusText_, 1);
    rows->addWidget(statusRow_);

    channelDivider_ = new SectionDivider(card);
    rows->addWidget(channelDivider_);
    channelRow_ = new QWidget(card);
    auto* channelLine = rowLayout(channelRow_, 14);
    auto* channelTexts = new QVBoxLayout;
    channelTexts->setSpacing(2);
    channelTitle_ = textLabel(13, QFont::DemiBold, 0x1E293B, false, channelRow_);
    channelText_ = textLabel(12, QFont::Normal, 0x94A3B8, false, channelRow_);
    channelTexts->addWidget(channelTitle_);
    channelTexts->addWidget(channelText_);
    channelLine->addLayout(channelTexts);
    channelLine->addStretch(1);
    channelBadge_ = new UpdateChannelBadge(false, channelRow_);
    channelLine->addWidget(channelBadge_);
    channelLine->addSpacing(2);
    auto* channelButton = new QPushButton(channelRow_);
    channelButton->setFont(widgetFont(11, QFont::Normal));
    channelButton_ = channelButton;
    connect(channelButton_, &QAbstractButton::clicked, this, &AboutSupportPane::toggleBetaChannel);
    channelLine->addWidget(channelButton_);
    rows->addWidget(channelRow_);
    buildSupportRows(rows, card);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 8, 0, 0);
    contentColumn->addWidget(card);
    section_ = new SettingsSection({}, {}, nullptr, content, this);
    column->addWidget(section_);
}

std::optional<QString> AboutSupportPane::updateStatusText() const {
    const UpdateCheckState state = deps_.updateManager->checkState.get();
    const Loc& loc = Loc::shared();
    switch (state.kind) {
    case UpdateCheckState::Kind::idle:
    case UpdateCheckState::Kind::checking:
        return std::nullopt;
    case UpdateCheckState::Kind::upToDate:
        return loc.t(u"about.upToDate"_s);
    case UpdateCheckState::Kind::updateAvailable:
        return loc.t(u"about.updateAvailable"_s).replace(u"%@"_s, state.text);
    case UpdateCheckState::Kind::failed:
        break;
    }
    return loc.t(u"about.updateFailed"_s).replace(u"%@"_s, state.text);
}

QColor AboutSupportPane::updateStatusColor() const {
    switch (deps_.updateManager->checkState.get().kind) {
    case UpdateCheckState::Kind::updateAvailable:
        return WidgetColor::rgb(accent);
    case UpdateCheckState::Kind::failed:
        return WidgetColor::rgb(0xEF4444);
    default:
        return WidgetColor::rgb(0x10B981);
    }
}

bool AboutSupportPane::showsUpdateChannel() const {
    return isBeta() || deps_.defaults->object(UpdateManager::kBetaChannelEnabledKey).has_value();
}

bool AboutSupportPane::showsBetaBanner() const { return !banner_->isHidden(); }

bool AboutSupportPane::betaChannelEnabled() const {
    return deps_.defaults->boolForKey(UpdateManager::kBetaChannelEnabledKey);
}

QString AboutSupportPane::versionLine() const { return version_->text(); }
QString AboutSupportPane::buildLine() const { return build_->text(); }
QMessageBox* AboutSupportPane::leaveBetaConfirmation() const { return leaveConfirm_.data(); }

void AboutSupportPane::refresh() {
    const Loc& loc = Loc::shared();
    section_->setTexts(loc.t(u"support.title"_s), loc.t(u"about.supportSubtitle"_s));
    const bool beta = isBeta();
    banner_->setVisible(beta);
    bannerDivider_->setVisible(beta);
    bannerTitle_->setText(loc.t(u"about.betaBuildTitle"_s));
    bannerText_->setText(loc.t(u"about.betaBuildDescription"_s));

    // Plain replacement: a version holding "%@" is shown as it is.
    version_->setText(loc.t(u"about.version"_s).replace(u"%@"_s, UpdateManager::currentVersionString()));
    build_->setText(loc.t(u"about.build"_s).replace(u"%@"_s, UpdateManager::currentBuildString()));
    const bool checking = deps_.updateManager->checkState.get().kind == UpdateCheckState::Kind::checking;
    auto* check = static_cast<CheckButton*>(checkButton_);
    check->setSymbol(checking ? u"arrow.triangle.2.circlepath"_s : u"arrow.clockwise"_s);
    check->setText(loc.t(checking ? u"about.checking"_s : u"about.checkForUpdates"_s));
    check->setEnabled(!checking);
    check->updateGeometry();

    const std::optional<QString> status = updateStatusText();
    statusRow_->setVisible(status.has_value());
    statusDivider_->setVisible(status.has_value());
    if (status) {
        const UpdateCheckState::Kind kind = deps_.updateManager->checkState.get().kind;
        const QString symbol = kind == UpdateCheckState::Kind::updateAvailable ? u"arrow.down.circle.fill"_s
                               : kind == UpdateCheckState::Kind::failed        ? u"exclamationmark.triangle.fill"_s
                                                                               : u"checkmark.circle.fill"_s;
        statusIcon_->setSymbol(symbol, 13, updateStatusColor());
        statusText_->setText(*status);
    }

    const bool channel = showsUpdateChannel();
    channelRow_->setVisible(channel);
    channelDivider_->setVisible(channel);
    const bool enabled = betaChannelEnabled();
    channelTitle_->setText(loc.t(u"updates.channelTitle"_s));
    channelText_->setText(loc.t(enabled ? u"updates.channelBetaDescription"_s : u"updates.channelStableDescription"_s));
    if (static_cast<UpdateChannelBadge*>(channelBadge_)->isBeta() != enabled) {
        auto* badge = new UpdateChannelBadge(enabled, channelRow_);
        delete channelRow_->layout()->replaceWidget(channelBadge_, badge); // the old widget's layout item
        delete channelBadge_;
        channelBadge_ = badge;
    }
    channelButton_->setText(loc.t(enabled ? u"updates.leaveBeta"_s : u"updates.joinBeta"_s));
    refreshSupport();
}

void AboutSupportPane::checkForUpdates() {
    if (deps_.updateManager->checkState.get().kind == UpdateCheckState::Kind::checking) return;
    deps_.updateManager->checkForUpdates();
}

void AboutSupportPane::toggleBetaChannel() {
    if (betaChannelEnabled()) {
        if (leaveConfirm_) return;
        const Loc& loc = Loc::shared();
        auto* box = new QMessageBox(QMessageBox::Question, loc.t(u"updates.leaveTitle"_s),
                                    loc.t(u"updates.leaveMessage"_s), QMessageBox::NoButton, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QAbstractButton* leave = box->addButton(loc.t(u"updates.leaveConfirm"_s), QMessageBox::DestructiveRole);
        QAbstractButton* download = box->addButton(loc.t(u"updates.downloadStable"_s), QMessageBox::AcceptRole);
        box->addButton(loc.t(u"support.cancel"_s), QMessageBox::RejectRole);
        connect(box, &QMessageBox::buttonClicked, this, [this, leave, download](QAbstractButton* pressed) {
            if (pressed == leave) leaveBetaChannel();
            if (pressed == download) leaveBetaAndDownloadStable();
        });
        leaveConfirm_ = box;
        box->open();
        return;
    }
    deps_.defaults->setBool(UpdateManager::kBetaChannelEnabledKey, true);
    refresh();
}

void AboutSupportPane::leaveBetaChannel() {
    deps_.defaults->setBool(UpdateManager::kBetaChannelEnabledKey, false);
    refresh();
}

void AboutSupportPane::leaveBetaAndDownloadStable() {
    leaveBetaChannel();
    // The channel is left whether or not the browser opens.
    deps_.workspace->openURL(UpdateManager::latestReleaseDownloadURL());
}

AboutSupportPage::AboutSupportPage(QWidget* parent) : AboutSupportPage(AboutSupportPane::Dependencies{}, parent) {}

AboutSupportPage::AboutSupportPage(AboutSupportPane::Dependencies dependencies, QWidget* parent) : QWidget(parent) {
    setObjectName(u"page.about"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, QColor(249, 250, 251));
    page->setPalette(pal);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(32);
    title_ = textLabel(24, QFont::Black, 0x0F172A, false, page);
    QFont font = title_->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    title_->setFont(font);
    column->addWidget(title_);
    pane_ = new AboutSupportPane(std::move(dependencies), page);
    column->addWidget(pane_);
    column->addStretch(1);
    const auto retitle = [this] { title_->setText(Loc::shared().t(u"sidebar.about"_s)); };
    retitle();
    connect(&Loc::shared(), &ObservableObject::changed, this, retitle);
}

} // namespace ostrel
