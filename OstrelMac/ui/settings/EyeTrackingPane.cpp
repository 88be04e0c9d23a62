#include "ui/settings/EyeTrackingPane.h"

#include "foundation/Loc.h"
#include "foundation/UpdateManager.h"
#include "foundation/UserDefaultsFlag.h"
#include "gaze/GazeSidecarClient.h"
#include "gaze/GazeTransport.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/BuildBadges.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/SelectedTargetFeedbackController.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned blue = 0x2D5BFF;
constexpr unsigned green = 0x10B981;
constexpr unsigned amber = 0xF59E0B;
constexpr unsigned grey = 0x94A3B8;
constexpr unsigned titleInk = 0x1E293B;
constexpr unsigned subtitleInk = 0x334155;
constexpr unsigned secondaryText = 0x64748B;
constexpr unsigned lightTile = 0xF1F5F9;
constexpr double dimmedOpacity = 0.58;
constexpr double feedbackDimmedOpacity = 0.48;

const QString kLocalRelay = u"localRelay"_s;
const QString kOff = u"off"_s;
const QString kAuto = u"auto"_s;
const QString kDisplayPrefix = u"display:"_s;

QLabel* textLabel(double points, QFont::Weight weight, unsigned colour, bool wraps, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    l->setFont(widgetFont(points, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, WidgetColor::rgb(colour));
    l->setPalette(pal);
    return l;
}

// A symbol centred on a tinted rounded tile.
class IconTile final : public QWidget {
public:
    IconTile(QString symbol, double points, QColor ink, QColor fill, int side, double radius, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), points_(points), ink_(std::move(ink)), fill_(std::move(fill)),
          radius_(radius) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintShape(p, roundedPath(QRectF(rect()), radius_), fill_);
        SymbolTable::paint(p, symbol_, points_, QRectF(rect()), ink_);
    }

private:
    QString symbol_;
    double points_;
    QColor ink_;
    QColor fill_;
    double radius_;
};

// The switch: a blue capsule with a white knob when on, grey when off.
class SwitchToggle final : public QAbstractButton {
public:
    explicit SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(38, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        paintShape(p, capsulePath(track), isChecked() ? WidgetColor::rgb(blue) : WidgetColor::rgb(0xCBD5E1));
        const double d = track.height() - 4;
        const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
        QPainterPath knob;
        knob.addEllipse(QRectF(x, track.top() + 2, d, d));
        paintShape(p, knob, Qt::white);
    }
};

// The status badge: a 6 pt dot and the title in the status colour on a faint capsule.
class StatusBadge final : public QWidget {
public:
    explicit StatusBadge(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    QString title() const { return title_; }
    void set(const QString& title, const QColor& colour) {
        title_ = title;
        colour_ = colour;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(10, QFont::DemiBold));
        return {int(std::ceil(8 + 6 + 5 + m.horizontalAdvance(title_) + 8)), int(std::ceil(m.height() + 8))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = colour_;
        tint.setAlphaF(0.09);
        paintShape(p, capsulePath(QRectF(rect())), tint);
        QPainterPath dot;
        dot.addEllipse(QRectF(8, (height() - 6) / 2.0, 6, 6));
        paintShape(p, dot, colour_);
        p.setFont(widgetFont(10, QFont::DemiBold));
        p.setPen(colour_);
        p.drawText(QRectF(19, 0, width() - 19, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
    }

private:
    QString title_;
    QColor colour_;
};

// The gaze test button: symbol and text in blue on a faint blue rounded rectangle.
class TestButton final : public QAbstractButton {
public:
    explicit TestButton(QWidget* parent) : QAbstractButton(parent) {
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
        return {int(std::ceil(12 + 11 + 6 + m.horizontalAdvance(text()) + 12)), int(std::ceil(m.height() + 16))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintShape(p, roundedPath(QRectF(rect()), 8), WidgetColor::rgb(blue, 0.09));
        SymbolTable::paint(p, symbol_, 11, QRectF(12, 0, 11, height()), WidgetColor::rgb(blue));
        p.setFont(widgetFont(12, QFont::DemiBold));
        p.setPen(WidgetColor::rgb(blue));
        p.drawText(QRectF(29, 0, width() - 29, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString symbol_ = u"scope"_s;
};

// The tinted band under the delivery row that marks the target-feedback switch as its sub-option.
class SubOptionRow final : public QWidget {
public:
    explicit SubOptionRow(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), WidgetColor::rgb(0xF8FAFC, 0.55));
    }
};

// Draws a block at `opacity` and enables it only when undimmed.
void dim(QWidget* block, bool dimmed, double opacity) {
    block->setEnabled(!dimmed);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(block->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(block);
        block->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? opacity : 1.0);
}

QWidget* cardWith(QWidget* parent, QLayout** contentOut) {
    auto* card = new SettingsCard(parent);
    *contentOut = card->rows();
    return card;
}

QHBoxLayout* padded(QWidget* row, int spacing, int left = 20, int vertical = 16, int right = 20) {
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(left, vertical, right, vertical);
    line->setSpacing(spacing);
    return line;
}

} // namespace

EyeTrackingPane::EyeTrackingPane(std::function<void()> onSave, QWidget* parent)
    : EyeTrackingPane(std::move(onSave), Dependencies{}, parent) {}

EyeTrackingPane::EyeTrackingPane(std::function<void()> onSave, Dependencies dependencies, QWidget* parent)
    : QWidget(parent), onSave_(std::move(onSave)), deps_(std::move(dependencies)) {
    if (!deps_.gazeClient) deps_.gazeClient = &GazeSidecarClient::shared();
    if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
    if (!deps_.windowServer) deps_.windowServer = &Platform::shared().windowServer();
    if (!deps_.clock) deps_.clock = &Clock::shared();
    if (!deps_.dismissTargetFeedback)
        deps_.dismissTargetFeedback = [] { SelectedTargetFeedbackController::shared().dismiss(); };
    setObjectName(u"settings.pane.eyeTracking"_s);
    qaUsesBuiltIn_ = !QuickAnswerProviderChoice::preferredAgentProvider(*deps_.defaults).has_value();
    build();
    refresh();
    connect(deps_.gazeClient, &ObservableObject::changed, this, &EyeTrackingPane::refresh);
    connect(&Loc::shared(), &ObservableObject::changed, this, &EyeTrackingPane::refresh);
    connect(deps_.windowServer, &WindowServer::didChangeScreenParameters, this,
            &EyeTrackingPane::handleScreenParametersChange);
    NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, this,
        [self = QPointer<EyeTrackingPane>(this)](const Notification&) {
            if (self) self->refreshQAUsesBuiltIn();
        },
        NotificationCenter::DeliverOn::main);
}

EyeTrackingPane::~EyeTrackingPane() {
    gazeExpiry_.cancel();
    // A test never outlives the pane.
    if (isTestingGaze_ && deps_.gazeClient) {
        isTestingGaze_ = false;
        deps_.gazeClient->releaseStream(GazeStreamOwner::testGaze);
    }
}

// ---- Stored settings ----

QString EyeTrackingPane::gazeSource() const {
    return deps_.defaults->stringForKey(kGazeSourceKey).value_or(kLocalRelay);
}

QString EyeTrackingPane::gazeDisplayBinding() const {
    return deps_.defaults->stringForKey(kDisplayBindingKey).value_or(kAuto);
}

bool EyeTrackingPane::flag(const QString& key) const { return userDefaultsFlag(key, *deps_.defaults); }

void EyeTrackingPane::store(const QString& key, bool value) { deps_.defaults->setBool(key, value); }

bool EyeTrackingPane::isEyeTrackingEnabled() const { return gazeSource() != kOff; }

std::pair<QString, quint16> EyeTrackingPane::companionEndpoint() const {
    QString host = trimmedWhitespaceAndNewlines(deps_.defaults->stringForKey(kHostKey).value_or(QString()));
    if (host.isEmpty()) host = u"127.0.0.1"_s;
    quint16 port = GazeTransport::defaultPort;
    if (deps_.defaults->object(kPortKey)) {
        const qint64 stored = deps_.defaults->integerForKey(kPortKey);
        if (stored >= 1 && stored <= 65535) port = quint16(stored);
    }
    return {host, port};
}

void EyeTrackingPane::save() {
    if (onSave_) onSave_();
}

void EyeTrackingPane::connectLink() {
    const auto [host, port] = companionEndpoint();
    deps_.gazeClient->updateEndpoint(host, port);
    deps_.gazeClient->connect();
}

// ---- Status ----

EyeTrackingCompanionStatus EyeTrackingPane::companionStatus() const {
    using enum EyeTrackingCompanionStatus;
    if (!isEyeTrackingEnabled()) return off;
    const GazeSidecarClient& client = *deps_.gazeClient;
    const auto compatibility = client.protocolCompatibility.get().kind;
    if (compatibility == GazeSidecarProtocolCompatibility::Kind::incompatible) return updateRequired;
    if (!client.isReceivingGaze()) {
        if (!client.isConnected.get()) return searching;
        return client.isStreamRequested.get() ? waiting : standby;
    }
    return compatibility == GazeSidecarProtocolCompatibility::Kind::compatible ? ready : preview;
}

QString EyeTrackingPane::companionStatusTitle() const {
    switch (companionStatus()) {
    case EyeTrackingCompanionStatus::off:
        return Loc::shared().t(u"settings.eyeTrackingStatusOff"_s);
    case EyeTrackingCompanionStatus::searching:
        return Loc::shared().t(u"settings.eyeTrackingStatusSearching"_s);
    case EyeTrackingCompanionStatus::standby:
        return Loc::shared().t(u"settings.eyeTrackingStatusStandby"_s);
    case EyeTrackingCompanionStatus::waiting:
        return Loc::shared().t(u"settings.eyeTrackingStatusWaiting"_s);
    case EyeTrackingCompanionStatus::preview:
        return Loc::shared().t(u"settings.eyeTrackingStatusPreview"_s);
    case EyeTrackingCompanionStatus::updateRequired:
        return Loc::shared().t(u"settings.eyeTrackingStatusUpdateRequired"_s);
    case EyeTrackingCompanionStatus::ready:
        break;
    }
    return Loc::shared().t(u"settings.eyeTrackingStatusReady"_s);
}

QString EyeTrackingPane::companionStatusDescription() const {
    switch (companionStatus()) {
    case EyeTrackingCompanionStatus::off:
        return Loc::shared().t(u"settings.eyeTrackingStatusOffDesc"_s);
    case EyeTrackingCompanionStatus::searching:
        return Loc::shared().t(u"settings.eyeTrackingStatusSearchingDesc"_s);
    case EyeTrackingCompanionStatus::standby:
        return Loc::shared().t(u"settings.eyeTrackingStatusStandbyDesc"_s);
    case EyeTrackingCompanionStatus::waiting:
        return Loc::shared().t(u"settings.eyeTrackingStatusWaitingDesc"_s);
    case EyeTrackingCompanionStatus::preview:
        return Loc::shared().t(u"settings.eyeTrackingStatusPreviewDesc"_s);
    case EyeTrackingCompanionStatus::updateRequired:
        return Loc::shared().t(u"settings.eyeTrackingStatusUpdateRequiredDesc"_s);
    case EyeTrackingCompanionStatus::ready:
        break;
    }
    return Loc::shared().t(u"settings.eyeTrackingStatusReadyDesc"_s);
}

QString EyeTrackingPane::shownStatusTitle() const { return static_cast<StatusBadge*>(statusBadge_)->title(); }

QColor EyeTrackingPane::companionStatusColor() const {
    switch (companionStatus()) {
    case EyeTrackingCompanionStatus::standby:
    case EyeTrackingCompanionStatus::preview:
    case EyeTrackingCompanionStatus::ready:
        return WidgetColor::rgb(green);
    case EyeTrackingCompanionStatus::searching:
    case EyeTrackingCompanionStatus::waiting:
    case EyeTrackingCompanionStatus::updateRequired:
        return WidgetColor::rgb(amber);
    case EyeTrackingCompanionStatus::off:
        break;
    }
    return WidgetColor::rgb(grey);
}

// Live gaze counts for one second after the last sample; with nothing else changing, the
// status must still drop then, so one re-evaluation is scheduled for that moment.
void EyeTrackingPane::scheduleGazeExpiry() {
    gazeExpiry_.cancel();
    if (!deps_.gazeClient->isReceivingGaze()) return;
    const std::optional<QDateTime> last = deps_.gazeClient->lastSampleAt.get();
    Clock::Duration wait = std::chrono::seconds(1);
    if (last) {
        const qint64 elapsedMs = last->msecsTo(deps_.clock->now());
        if (elapsedMs > 0 && elapsedMs < 1000) wait = std::chrono::milliseconds(1000 - elapsedMs);
    }
    // A hair past the boundary: the link's own rule is "less than one second".
    gazeExpiry_ = deps_.clock->after(wait + std::chrono::milliseconds(1), this, [this] { refresh(); });
}

// ---- Layout ----

void EyeTrackingPane::build() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(12);

    // 1. The eye-tracking switch.
    QLayout* switchColumn = nullptr;
    QWidget* switchCard = cardWith(content, &switchColumn);
    auto* switchRow = new QWidget(switchCard);
    auto* switchLine = padded(switchRow, 14);
    switchLine->addWidget(
        new IconTile(u"scope"_s, 18, WidgetColor::rgb(blue), WidgetColor::rgb(blue, 0.08), 38, 10, switchRow));
    auto* switchTexts = new QVBoxLayout;
    switchTexts->setSpacing(3);
    switchTitle_ = textLabel(13, QFont::DemiBold, titleInk, false, switchRow);
    switchText_ = textLabel(12, QFont::Normal, secondaryText, true, switchRow);
    switchTexts->addWidget(switchTitle_);
    switchTexts->addWidget(switchText_);
    switchLine->addLayout(switchTexts, 1);
    switchLine->addSpacing(12);
    eyeTrackingSwitch_ = new SwitchToggle(switchRow);
    connect(eyeTrackingSwitch_, &QAbstractButton::clicked, this, [this](bool on) { setEyeTrackingEnabled(on); });
    switchLine->addWidget(eyeTrackingSwitch_);
    switchColumn->addWidget(switchRow);
    column->addWidget(switchCard);

    // 2. The companion status with the gaze test.
    QLayout* companionColumn = nullptr;
    companionCard_ = cardWith(content, &companionColumn);
    auto* companionRow = new QWidget(companionCard_);
    auto* companionLine = padded(companionRow, 14);
    companionLine->addWidget(
        new IconTile(u"eye.fill"_s, 17, WidgetColor::rgb(blue), WidgetColor::rgb(blue, 0.08), 38, 10, companionRow));
    auto* companionTexts = new QVBoxLayout;
    companionTexts->setSpacing(5);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    companionTitle_ = textLabel(13, QFont::DemiBold, titleInk, false, companionRow);
    statusBadge_ = new StatusBadge(companionRow);
    titleLine->addWidget(companionTitle_);
    titleLine->addWidget(statusBadge_);
    titleLine->addStretch(1);
    companionTexts->addLayout(titleLine);
    statusText_ = textLabel(12, QFont::Normal, secondaryText, true, companionRow);
    companionTexts->addWidget(statusText_);
    companionLine->addLayout(companionTexts, 1);
    companionLine->addSpacing(12);
    testButton_ = new TestButton(companionRow);
    connect(testButton_, &QAbstractButton::clicked, this, &EyeTrackingPane::toggleGazeTest);
    companionLine->addWidget(testButton_);
    companionColumn->addWidget(companionRow);
    column->addWidget(companionCard_);

    // 3. The heading of the features.
    benefitsTitle_ = textLabel(13, QFont::DemiBold, 0x475569, false, content);
    column->addSpacing(6);
    column->addWidget(benefitsTitle_);

    // 4. The gaze features.
    QLayout* featureColumn = nullptr;
    featuresCard_ = cardWith(content, &featureColumn);
    struct Spec {
        QString key, symbol, title, description;
    };
    const Spec specs[] = {
        {kDictalineDeliveryKey, u"arrow.up.right.square.fill"_s, u"settings.eyeTrackingDictalineDelivery"_s,
         u"settings.eyeTrackingDictalineDeliveryDesc"_s},
        {kTargetFeedbackKey, u"viewfinder"_s, u"settings.eyeTrackingTargetFeedback"_s,
         u"settings.eyeTrackingTargetFeedbackDesc"_s},
        {kReferenceCaptureKey, u"crop"_s, u"settings.eyeTrackingReferenceCapture"_s,
         u"settings.eyeTrackingReferenceCaptureDesc"_s},
        {kQuickAnswerGazeKey, u"sparkles"_s, u"settings.eyeTrackingQuickQA"_s, u"settings.eyeTrackingQuickQADesc"_s},
        {kGazeDotKey, u"smallcircle.filled.circle"_s, u"settings.eyeTrackingGazeDot"_s,
         u"settings.eyeTrackingGazeDotDesc"_s},
    };
    bool first = true;
    for (const Spec& spec : specs) {
        const bool subOption = spec.key == kTargetFeedbackKey;
        if (!first) featureColumn->addWidget(new SectionDivider(featuresCard_));
        first = false;
        FeatureRow row{spec.key, spec.title, spec.description};
        row.row = subOption ? static_cast<QWidget*>(new SubOptionRow(featuresCard_)) : new QWidget(featuresCard_);
        QHBoxLayout* line = subOption ? padded(row.row, 12, 58, 13) : padded(row.row, 14);
        if (subOption)
            line->addWidget(new IconTile(spec.symbol, 13, WidgetColor::rgb(secondaryText),
                                         WidgetColor::rgb(lightTile, 0.8), 28, 7, row.row));
        else
            line->addWidget(
                new IconTile(spec.symbol, 15, WidgetColor::rgb(blue), WidgetColor::rgb(blue, 0.08), 36, 9, row.row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        row.title = textLabel(subOption ? 12 : 13, QFont::DemiBold, subOption ? subtitleInk : titleInk, false, row.row);
        row.description = textLabel(subOption ? 11 : 12, QFont::Normal, secondaryText, true, row.row);
        texts->addWidget(row.title);
        texts->addWidget(row.description);
        line->addLayout(texts, 1);
        line->addSpacing(12);
        row.toggle = new SwitchToggle(row.row);
        const QString key = spec.key;
        connect(row.toggle, &QAbstractButton::clicked, this, [this, key](bool on) {
            if (key == kDictalineDeliveryKey)
                setDictalineDelivery(on);
            else if (key == kTargetFeedbackKey)
                setSelectedTargetFeedback(on);
            else if (key == kQuickAnswerGazeKey)
                setQuickAnswerGaze(on);
            else if (key == kReferenceCaptureKey)
                setReferenceCapture(on);
            else
                setGazeDot(on);
        });
        line->addWidget(row.toggle);
        featureColumn->addWidget(row.row);
        features_.append(row);
    }
    column->addWidget(featuresCard_);

    // 5. The screen gaze belongs to.
    QLayout* displayColumn = nullptr;
    displayCard_ = cardWith(content, &displayColumn);
    auto* displayRow = new QWidget(displayCard_);
    auto* displayLine = padded(displayRow, 16);
    auto* displayTexts = new QVBoxLayout;
    displayTexts->setSpacing(3);
    displayTitle_ = textLabel(13, QFont::DemiBold, titleInk, false, displayRow);
    displayText_ = textLabel(12, QFont::Normal, secondaryText, true, displayRow);
    displayTexts->addWidget(displayTitle_);
    displayTexts->addWidget(displayText_);
    displayLine->addLayout(displayTexts, 1);
    displayLine->addSpacing(12);
    displayPicker_ = new QComboBox(displayRow);
    displayPicker_->setMinimumWidth(220);
    displayPicker_->setMaximumWidth(320);
    connect(displayPicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) setDisplayBinding(displayPicker_->itemData(index).toString());
    });
    displayLine->addWidget(displayPicker_);
    displayColumn->addWidget(displayRow);
    column->addWidget(displayCard_);

    // 6. The note.
    auto* noteLine = new QHBoxLayout;
    noteLine->setSpacing(6);
    noteLine->setAlignment(Qt::AlignTop);
    auto* noteIcon = new SymbolView(u"info.circle"_s, 12, WidgetColor::rgb(grey), QSize(12, 14), content);
    noteLine->addWidget(noteIcon, 0, Qt::AlignTop);
    note_ = textLabel(12, QFont::Normal, grey, true, content);
    noteLine->addWidget(note_, 1);
    column->addSpacing(2);
    column->addLayout(noteLine);

    const bool beta = deps_.isBetaBuild.value_or(UpdateManager::isBetaBuild());
    badge_ = beta ? new BetaBuildBadge(true) : nullptr;
    section_ = new SettingsSection({}, {}, badge_, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(section_);
    outer->addStretch(1);
}

void EyeTrackingPane::refreshDisplayPicker() {
    const QList<GazeDisplayOption> options = gazeDisplayOptions();
    const QString binding = gazeDisplayBinding();
    QSignalBlocker block(displayPicker_);
    displayPicker_->clear();
    for (const GazeDisplayOption& option : options) displayPicker_->addItem(option.label, option.value);
    displayPicker_->setCurrentIndex(displayPicker_->findData(binding));
}

bool EyeTrackingPane::showsDisplayCard() const { return gazeDisplayOptions().size() >= 3; }

void EyeTrackingPane::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    const Loc& loc = Loc::shared();
    section_->setTexts(loc.t(u"settings.eyeTracking"_s), loc.t(u"settings.eyeTrackingDesc"_s));
    const bool on = isEyeTrackingEnabled();
    switchTitle_->setText(loc.t(u"settings.eyeTrackingEnabled"_s));
    switchText_->setText(loc.t(u"settings.eyeTrackingEnabledDesc"_s));
    eyeTrackingSwitch_->setChecked(on);
    eyeTrackingSwitch_->setAccessibleName(loc.t(u"settings.eyeTrackingEnabled"_s));

    companionTitle_->setText(loc.t(u"settings.ostrelGaze"_s));
    shownStatus_ = companionStatus();
    static_cast<StatusBadge*>(statusBadge_)->set(companionStatusTitle(), companionStatusColor());
    statusText_->setText(companionStatusDescription());
    auto* test = static_cast<TestButton*>(testButton_);
    test->setSymbol(isTestingGaze_ ? u"stop.fill"_s : u"scope"_s);
    test->setText(loc.t(isTestingGaze_ ? u"settings.eyeTrackingStopTestGaze"_s : u"settings.eyeTrackingTestGaze"_s));
    test->updateGeometry();
    dim(companionCard_, !on, dimmedOpacity);

    benefitsTitle_->setText(loc.t(u"settings.eyeTrackingBenefitsTitle"_s));
    const bool delivery = flag(kDictalineDeliveryKey);
    for (FeatureRow& row : features_) {
        row.title->setText(loc.t(row.titleKey));
        row.description->setText(loc.t(row.descriptionKey));
        row.toggle->setChecked(flag(row.key));
        row.toggle->setAccessibleName(loc.t(row.titleKey));
        if (row.key == kTargetFeedbackKey)
            dim(row.row, !on || !delivery, feedbackDimmedOpacity);
        else if (row.key == kQuickAnswerGazeKey)
            dim(row.row, !on || !qaUsesBuiltIn_, dimmedOpacity);
        else
            dim(row.row, !on, dimmedOpacity);
    }

    displayTitle_->setText(loc.t(u"settings.eyeTrackingDisplay"_s));
    displayText_->setText(loc.t(u"settings.eyeTrackingDisplayDesc"_s));
    refreshDisplayPicker();
    displayCard_->setVisible(displayPicker_->count() >= 3);
    dim(displayCard_, !on, dimmedOpacity);
    note_->setText(loc.t(u"settings.eyeTrackingNote"_s));
    scheduleGazeExpiry();
    refreshing_ = false;
}

QAbstractButton* EyeTrackingPane::featureSwitch(const QString& key) const {
    for (const FeatureRow& row : features_)
        if (row.key == key) return row.toggle;
    return nullptr;
}

QWidget* EyeTrackingPane::featureRow(const QString& key) const {
    for (const FeatureRow& row : features_)
        if (row.key == key) return row.row;
    return nullptr;
}

double EyeTrackingPane::blockOpacity(const QWidget* block) const {
    const auto* effect = block ? qobject_cast<const QGraphicsOpacityEffect*>(block->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 1.0;
}

// ---- Actions ----

void EyeTrackingPane::setEyeTrackingEnabled(bool enabled) {
    deps_.defaults->setString(kGazeSourceKey, enabled ? kLocalRelay : kOff);
    if (enabled) {
        connectLink();
    } else {
        stopGazeTest();
        deps_.gazeClient->disconnect();
        deps_.dismissTargetFeedback();
    }
    refresh();
    save();
}

void EyeTrackingPane::setDictalineDelivery(bool enabled) {
    store(kDictalineDeliveryKey, enabled);
    if (!enabled) deps_.dismissTargetFeedback();
    refresh();
    save();
}

void EyeTrackingPane::setSelectedTargetFeedback(bool enabled) {
    store(kTargetFeedbackKey, enabled);
    if (!enabled) deps_.dismissTargetFeedback();
    refresh();
    save();
}

void EyeTrackingPane::setQuickAnswerGaze(bool enabled) {
    store(kQuickAnswerGazeKey, enabled);
    refresh();
    save();
}

void EyeTrackingPane::setReferenceCapture(bool enabled) {
    store(kReferenceCaptureKey, enabled);
    refresh();
    save();
}

void EyeTrackingPane::setGazeDot(bool enabled) {
    store(kGazeDotKey, enabled);
    refresh();
    save();
}

void EyeTrackingPane::setDisplayBinding(const QString& value) {
    if (value == gazeDisplayBinding()) return;
    deps_.defaults->setString(kDisplayBindingKey, value);
    refresh();
    save();
}

void EyeTrackingPane::toggleGazeTest() {
    if (isTestingGaze_) {
        stopGazeTest();
    } else {
        // Dimmed with eye tracking off; a programmatic press then starts nothing either.
        if (!isEyeTrackingEnabled()) return;
        connectLink();
        deps_.gazeClient->acquireStream(GazeStreamOwner::testGaze);
        isTestingGaze_ = true;
        refresh();
    }
    save();
}

void EyeTrackingPane::stopGazeTest() {
    if (!isTestingGaze_) return;
    isTestingGaze_ = false;
    deps_.gazeClient->releaseStream(GazeStreamOwner::testGaze);
    refresh();
}

// ---- Lifecycle ----

void EyeTrackingPane::handleAppear() {
    normalizeStoredSettings();
    if (isEyeTrackingEnabled()) connectLink();
    refresh();
}

void EyeTrackingPane::normalizeStoredSettings() {
    const QString stored = gazeSource();
    const QString normal = stored == kOff ? kOff : kLocalRelay;
    if (normal != stored) deps_.defaults->setString(kGazeSourceKey, normal);
    normalizeDisplayBinding();
}

void EyeTrackingPane::normalizeDisplayBinding() {
    const QString binding = gazeDisplayBinding();
    if (binding == kAuto) return;
    QString normal = kAuto;
    if (const std::optional<Screen> screen = resolveGazeDisplayScreen(binding))
        if (const std::optional<quint32> number = gazeDisplayNumber(*screen))
            normal = kDisplayPrefix + QString::number(*number);
    if (normal != binding) deps_.defaults->setString(kDisplayBindingKey, normal);
}

void EyeTrackingPane::handleScreenParametersChange() {
    ++screenListRefresh_;
    normalizeDisplayBinding();
    refresh();
}

void EyeTrackingPane::handleWindowWillClose(QWidget* window) {
    if (window && hostWindow_ && window == hostWindow_.data()) stopGazeTest();
}

void EyeTrackingPane::refreshQAUsesBuiltIn() {
    const bool builtIn = !QuickAnswerProviderChoice::preferredAgentProvider(*deps_.defaults).has_value();
    if (builtIn == qaUsesBuiltIn_) return;
    qaUsesBuiltIn_ = builtIn;
    refresh();
}

void EyeTrackingPane::watchHostWindow() {
    QWidget* current = window();
    if (current == hostWindow_.data()) return;
    if (hostWindow_) hostWindow_->removeEventFilter(this);
    hostWindow_ = current;
    if (hostWindow_ && hostWindow_ != this) hostWindow_->installEventFilter(this);
}

void EyeTrackingPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchHostWindow();
    // The window coming back from the dock is no new appearance.
    if (!event->spontaneous()) handleAppear();
}

void EyeTrackingPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) stopGazeTest();
}

bool EyeTrackingPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == hostWindow_.data())
        handleWindowWillClose(static_cast<QWidget*>(watched));
    return QWidget::eventFilter(watched, event);
}

} // namespace ostrel
