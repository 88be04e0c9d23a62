#include "ui/guide/GettingStartedView.h"

#include "foundation/Loc.h"
#include "foundation/PermissionManager.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"
#include "ui/guide/GuideCards.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/onboarding/OnboardingSymbol.h"
#include "ui/parts/Palette.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::fill;
using mainwindow::label;

namespace {

QString locText(const QString& key) { return Loc::shared().t(key); }

// The mode card's button: a symbol and a bold label, white on the accent colour.
PillButton* modeButton(const QString& text, QWidget* parent) {
    PillButton::Look look;
    look.foreground = Qt::white;
    look.background = Palette::accentBlue();
    look.radius = 12;
    look.padding = QMargins(18, 12, 18, 12);
    look.symbolPoints = 15;
    look.symbolWeight = QFont::Bold;
    look.textPoints = 14;
    look.textWeight = QFont::Bold;
    look.spacing = 10;
    auto* button = new PillButton(u"play.circle.fill"_s, text, look, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

GettingStartedView::GettingStartedView(QWidget* parent)
    : QWidget(parent), permissions_(PermissionManager::shared()), hotkeys_(GuideHotkeys::shared()) {
    setObjectName(u"page.gettingStarted"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fill(scroll->viewport(), Palette::pageBackground());
    outer->addWidget(scroll);
    body_ = new QWidget;
    fill(body_, Palette::pageBackground());
    scroll->setWidget(body_);
    new QVBoxLayout(body_);
    build();

    connect(&Loc::shared(), &ObservableObject::changed, this, &GettingStartedView::build);
    connect(&hotkeys_, &ObservableObject::changed, this, &GettingStartedView::build);
    connect(&permissions_, &ObservableObject::changed, this, &GettingStartedView::build);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) permissions_.refresh();
    });
}

GettingStartedView::~GettingStartedView() {
    if (polling_) permissions_.stopPolling(this);
}

void GettingStartedView::build() {
    auto* column = static_cast<QVBoxLayout*>(body_->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(28);

    auto* header = new QWidget(body_);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new OnboardingSymbol(u"sparkles"_s, 22, Palette::accentBlue(), {}, header));
    titleRow->addWidget(label(locText(u"gettingStarted.title"_s), 28, QFont::Black, Palette::slate900(), header));
    titleRow->addStretch(1);
    headerColumn->addLayout(titleRow);
    QLabel* subtitle = label(locText(u"gettingStarted.subtitle"_s), 14, QFont::Normal, Palette::slate500(), header);
    subtitle->setWordWrap(true);
    headerColumn->addWidget(subtitle);
    column->addWidget(header);

    const auto modeCard = [this, column](const QString& eyebrow, const QString& title, const QString& subtitle,
                                         const QString& notice, GuideInlineNotice** noticeOut, const QString& button,
                                         std::function<void()> action) {
        auto* content = new QWidget;
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(18);
        auto* noticeView = new GuideInlineNotice(notice, Palette::accentBlue(), content);
        if (noticeOut) *noticeOut = noticeView;
        inner->addWidget(noticeView);
        PillButton* pill = modeButton(locText(button), content);
        pill->setObjectName(button);
        connect(pill, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        inner->addWidget(pill, 0, Qt::AlignLeft);
        column->addWidget(new GuideSectionCard(locText(eyebrow), locText(title), locText(subtitle), content, body_));
    };
    modeCard(u"gettingStarted.guideEyebrow"_s, u"gettingStarted.launchTitle"_s, u"gettingStarted.launchSubtitle"_s,
             locText(u"gettingStarted.launchReplayHint"_s), nullptr, u"gettingStarted.openGuide"_s,
             [this] { openGuide(GettingStartedGuideStep::hotkeys); });
    modeCard(u"gettingStarted.qnaEyebrow"_s, u"gettingStarted.qnaTitle"_s, u"gettingStarted.qnaSubtitle"_s,
             guideHotkeyText(locText(u"gettingStarted.qnaHotkeyHint"_s), hotkeys_.qaHotkey.get()), &qnaNotice_,
             u"gettingStarted.watchVideo"_s, [this] { openFeatureVideo(FeatureVideoType::qna); });
    modeCard(u"gettingStarted.promptBuilderEyebrow"_s, u"gettingStarted.promptBuilderTitle"_s,
             u"gettingStarted.promptBuilderSubtitle"_s,
             guideHotkeyText(locText(u"gettingStarted.promptBuilderHotkeyHint"_s), hotkeys_.promptHotkey.get()),
             &promptNotice_, u"gettingStarted.openWalkthrough"_s,
             [this] { openFeatureVideo(FeatureVideoType::promptBuilder); });

    // Permissions: Automation approval is neither a row nor part of the test.
    allGranted_ = permissions_.allGranted();
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    auto* extensions = new ActionPillButton(locText(u"settings.openChromeExtensions"_s),
                                            ActionPillButton::Prominence::secondary, content);
    extensions->setObjectName(u"settings.openChromeExtensions"_s);
    connect(extensions, &QAbstractButton::clicked, this, &GettingStartedView::openChromeExtensions);
    QString title, subtitleText;
    if (allGranted_) {
        title = locText(u"gettingStarted.permissionsAllGrantedTitle"_s);
        subtitleText = locText(u"gettingStarted.permissionsAllGrantedSubtitle"_s);
        auto* ready = new QHBoxLayout;
        ready->setSpacing(8);
        ready->addWidget(new OnboardingSymbol(u"checkmark.circle.fill"_s, 14, Palette::accentGreen(), {}, content));
        ready->addWidget(label(locText(u"gettingStarted.permissionsAllReady"_s), 13, QFont::Medium,
                               Palette::accentGreen(), content));
        ready->addStretch(1);
        inner->addLayout(ready);
        inner->addWidget(extensions, 0, Qt::AlignLeft);
    } else {
        title = locText(u"gettingStarted.permissionsMissingTitle"_s);
        subtitleText = locText(u"gettingStarted.permissionsMissingSubtitle"_s);
        const struct {
            QString key;
            bool granted;
            bool needed;
        } rows[] = {
            {u"gettingStarted.permAx"_s, permissions_.accessibilityGranted.get(), true},
            {u"gettingStarted.permMic"_s, permissions_.microphoneGranted.get(), true},
            {u"gettingStarted.permScreen"_s, permissions_.screenRecordingGranted.get(),
             permissions_.screenRecordingNeeded()},
            {u"gettingStarted.permInput"_s, permissions_.inputMonitoringGranted.get(),
             permissions_.inputMonitoringNeeded()},
        };
        // One this desktop never asks for is not missing: it says it is not needed here.
        for (const auto& r : rows)
            inner->addWidget(new GuidePermissionRow(locText(r.key), r.granted || !r.needed, content,
                                                    r.needed ? QString() : locText(u"gettingStarted.permNotNeeded"_s)));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        auto* fix = new ActionPillButton(locText(u"gettingStarted.fixPermissions"_s),
                                         ActionPillButton::Prominence::primary, content);
        fix->setObjectName(u"gettingStarted.fixPermissions"_s);
        connect(fix, &QAbstractButton::clicked, this, &GettingStartedView::openPermissionOnboarding);
        buttons->addWidget(fix);
        buttons->addWidget(extensions);
        buttons->addStretch(1);
        inner->addLayout(buttons);
    }
    permissionsCard_ =
        new GuideSectionCard(locText(u"gettingStarted.troubleshootingEyebrow"_s), title, subtitleText, content, body_);
    column->addWidget(permissionsCard_);
    column->addStretch(1);
}

QString GettingStartedView::qnaNotice() const { return qnaNotice_ ? qnaNotice_->textLabel()->text() : QString(); }
QString GettingStartedView::promptBuilderNotice() const {
    return promptNotice_ ? promptNotice_->textLabel()->text() : QString();
}

void GettingStartedView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    permissions_.refresh();
    if (!polling_) {
        polling_ = true;
        permissions_.startPolling(this);
    }
}

void GettingStartedView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (polling_) {
        polling_ = false;
        permissions_.stopPolling(this);
    }
}

void GettingStartedView::openGuide(GettingStartedGuideStep step) {
    browserActionError_.reset();
    NotificationCenter::defaultCenter().post(OstrelOpenGettingStartedGuide, nullptr,
                                             {{u"step"_s, QVariant::fromValue(step)}});
}

void GettingStartedView::openFeatureVideo(FeatureVideoType feature) {
    NotificationCenter::defaultCenter().post(OstrelOpenFeatureVideoDetail, nullptr,
                                             {{u"feature"_s, toString(feature)}});
}

void GettingStartedView::openPermissionOnboarding() {
    NotificationCenter::defaultCenter().post(OstrelOpenPermissionOnboarding);
}

void GettingStartedView::openChromeExtensions() {
    browserActionError_.reset();
    Workspace& workspace = Platform::shared().workspace();
    if (const auto chrome = workspace.installedApplication(chromeBundleIdentifier)) {
        if (!workspace.openURL(QUrl(chromeExtensionsURL), *chrome))
            browserActionError_ = locText(u"settings.chromeOpenFailed"_s);
        return;
    }
    browserActionError_ = locText(u"settings.chromeNotInstalled"_s);
    const QString download =
        UserDefaults::standard().stringForKey(chromeDownloadURLKey).value_or(defaultChromeDownloadURL);
    workspace.openURL(QUrl(download));
}

} // namespace ostrel
