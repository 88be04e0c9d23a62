#include "ui/settings/SettingsView.h"

#include "foundation/Loc.h"
#include "foundation/PermissionManager.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Platform.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/DictalinePane.h"
#include "ui/settings/EyeTrackingPane.h"
#include "ui/settings/GeneralPane.h"
#include "ui/settings/IntegrationsPane.h"
#include "ui/settings/MemoryPrivacyPane.h"
#include "ui/settings/QuickQAPane.h"
#include "ui/settings/ShortcutsPane.h"
#include "ui/widgets/WidgetStyle.h"

#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr std::array<std::pair<SettingsPane, const char16_t*>, 7> paneNames{{
    {SettingsPane::general, u"general"},
    {SettingsPane::shortcuts, u"shortcuts"},
    {SettingsPane::dictaline, u"dictaline"},
    {SettingsPane::quickQA, u"quickQA"},
    {SettingsPane::memoryPrivacy, u"memoryPrivacy"},
    {SettingsPane::integrations, u"integrations"},
    {SettingsPane::eyeTracking, u"eyeTracking"},
}};

// One sidebar entry: symbol and title, accent on an 8 % accent fill when selected.
class PaneRow final : public QAbstractButton {
public:
    PaneRow(QString symbol, QWidget* parent) : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(widgetFont(13, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {180, fontMetrics().height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = WidgetColor::rgb(isChecked() ? WidgetColor::accent : 0x475569);
        if (isChecked()) paintShape(p, roundedPath(QRectF(rect()), 8), WidgetColor::rgb(WidgetColor::accent, 0.08));
        SymbolTable::paint(p, symbol_, 13, QRectF(10, (height() - 16) / 2.0, 16, 16), colour);
        p.setPen(colour);
        p.drawText(QRect(10 + 16 + 9, 0, width() - 45, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width() - 45));
    }

private:
    QString symbol_;
};

// The dark "Settings saved" capsule.
class SavedToast final : public QWidget {
public:
    explicit SavedToast(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16 + 24, 10, 16, 10 + 6);
        row->setSpacing(8);
        label_ = settingsui::text(QString(), 13, QFont::Medium, 0xFFFFFF, this);
        label_->setObjectName(u"savedText"_s);
        row->addWidget(label_);
    }
    void setText(const QString& text) {
        label_->setText(text);
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0, 0, 0, -6), 10);
        paintShadow(p, shape, QColor(0, 0, 0, 51), 8, {0, 4});
        paintShape(p, shape, WidgetColor::rgb(0x1E293B));
        SymbolTable::paint(p, u"checkmark.circle.fill"_s, 14, QRectF(16, (height() - 6 - 16) / 2.0, 16, 16),
                           WidgetColor::rgb(WidgetColor::success));
    }

private:
    QLabel* label_ = nullptr;
};

void fillBackground(QWidget* w, unsigned colour) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, WidgetColor::rgb(colour));
    w->setPalette(pal);
}

} // namespace

QString toString(SettingsPane pane) {
    for (const auto& [p, name] : paneNames)
        if (p == pane) return QString::fromUtf16(name);
    return {};
}

std::optional<SettingsPane> settingsPaneFromString(const QString& text) {
    for (const auto& [p, name] : paneNames)
        if (text == QStringView(name)) return p;
    return std::nullopt;
}

QList<SettingsPane> SettingsView::paneOrder() {
    QList<SettingsPane> order;
    for (const auto& [p, name] : paneNames)
        if (p != SettingsPane::eyeTracking) order.append(p);
    order.insert(4, SettingsPane::eyeTracking);
    return order;
}

QString SettingsView::paneTitleKey(SettingsPane pane) { return u"settings.pane."_s + toString(pane); }

QString SettingsView::paneSymbol(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return u"gearshape"_s;
    case SettingsPane::shortcuts:
        return u"keyboard"_s;
    case SettingsPane::dictaline:
        return u"mic.fill"_s;
    case SettingsPane::quickQA:
        return u"bubble.left.fill"_s;
    case SettingsPane::eyeTracking:
        return u"scope"_s;
    case SettingsPane::memoryPrivacy:
        return u"lock.shield"_s;
    case SettingsPane::integrations:
        return u"point.3.connected.trianglepath.dotted"_s;
    }
    return {};
}

SettingsView::SettingsView(QWidget* parent) : SettingsView(Deps{}, parent) {}

SettingsView::SettingsView(Deps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), defaults_(deps_.defaults ? *deps_.defaults : UserDefaults::standard()),
      hotkeys_(deps_.hotkeys ? *deps_.hotkeys : HotkeyManager::shared()),
      permissions_(deps_.permissions ? *deps_.permissions : PermissionManager::shared()) {
    setObjectName(u"page.settings"_s);
    if (deps_.home.isEmpty()) deps_.home = QDir::homePath();
    // Each candidate Node gets 3 s; a hanging one is ended and skipped.
    deps_.nodeSearch.timeout = std::min(deps_.nodeSearch.timeout, std::chrono::milliseconds(3000));
    mcpSnapshot_ = MCPIntegrationInstaller::initialSnapshot(deps_.home);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new QWidget(this);
    sidebar_->setObjectName(u"settingsSidebar"_s);
    fillBackground(sidebar_, 0xFFFFFF);
    sidebar_->setMinimumWidth(170);
    sidebar_->setMaximumWidth(240);
    sidebar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* list = new QVBoxLayout(sidebar_);
    list->setContentsMargins(10, 18, 10, 18);
    list->setSpacing(4);
    for (SettingsPane pane : paneOrder()) {
        auto* entry = new PaneRow(paneSymbol(pane), sidebar_);
        entry->setObjectName(u"pane."_s + toString(pane));
        connect(entry, &QAbstractButton::clicked, this, [this, pane] { selectPane(pane); });
        rows_.append({pane, entry});
        list->addWidget(entry);
    }
    list->addStretch(1);
    row->addWidget(sidebar_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setMinimumWidth(380);
    detail_ = new QWidget;
    fillBackground(detail_, 0xF9FAFB);
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(32, 32, 32, 32);
    detailLayout_->setSpacing(32);
    header_ = new QWidget(detail_);
    auto* header = new QVBoxLayout(header_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    QLabel* title = settingsui::text(QString(), 24, QFont::Black, 0x0F172A, header_);
    title->setObjectName(u"settingsTitle"_s);
    QFont titleFont = title->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    title->setFont(titleFont);
    QLabel* subtitle = settingsui::text(QString(), 14, QFont::Normal, 0x64748B, header_);
    subtitle->setObjectName(u"settingsSubtitle"_s);
    header->addWidget(title);
    header->addWidget(subtitle);
    detailLayout_->addWidget(header_);
    detailLayout_->addStretch(1);
    scroll_->setWidget(detail_);
    row->addWidget(scroll_, 1);

    toast_ = new SavedToast(this);
    toast_->setObjectName(u"savedToast"_s);
    toast_->hide();

    retranslate();
    rebuildPane();

    Loc::shared().language.subscribe(this, [this](const QString&) {
        retranslate();
        rebuildPane();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) refreshOnActivation();
    });
}

SettingsView::~SettingsView() {
    if (refreshTask_) refreshTask_->cancel();
}

QAbstractButton* SettingsView::paneRow(SettingsPane pane) const {
    for (const auto& [p, b] : rows_)
        if (p == pane) return b;
    return nullptr;
}

void SettingsView::selectPane(SettingsPane pane) {
    // A click on the chosen entry keeps it chosen.
    for (const auto& [p, b] : rows_) b->setChecked(p == pane);
    if (pane == selectedPane_ && pane_) return;
    selectedPane_ = pane;
    rebuildPane();
}

void SettingsView::retranslate() {
    const Loc& loc = Loc::shared();
    for (const auto& [p, b] : rows_) b->setText(loc.t(paneTitleKey(p)));
    header_->findChild<QLabel*>(u"settingsTitle"_s)->setText(loc.t(u"settings.title"_s));
    header_->findChild<QLabel*>(u"settingsSubtitle"_s)->setText(loc.t(u"settings.subtitle"_s));
    static_cast<SavedToast*>(toast_)->setText(loc.t(u"settings.saved"_s));
    placeToast();
}

QWidget* SettingsView::makePane(SettingsPane pane) {
    Platform& platform = Platform::shared();
    SettingsPaneContext context{defaults_, platform.workspace(), platform.pasteboard(),       platform.inputEvents(),
                                hotkeys_,  permissions_,         [this] { showSavedToast(); }};
    switch (pane) {
    case SettingsPane::general:
        return new GeneralPane(context, detail_);
    case SettingsPane::shortcuts:
        return new ShortcutsPane(context, detail_);
    case SettingsPane::dictaline:
        return new DictalinePane(context, detail_);
    case SettingsPane::quickQA:
        return new QuickQAPane(context, detail_);
    case SettingsPane::memoryPrivacy:
        return new MemoryPrivacyPane(context, detail_);
    case SettingsPane::integrations: {
        auto* integrations = new IntegrationsPane(context, mcpSnapshot_, mcpPromptCopied_, detail_);
        connect(integrations, &IntegrationsPane::refreshRequested, this, &SettingsView::refreshMCPIntegrationStatus);
        connect(integrations, &IntegrationsPane::promptCopied, this, [this] {
            setMCPPromptCopied(true);
            // Every copy brings its own reset; the first one due clears the flag.
            Clock::shared().after(Clock::fromSeconds(2.0), this, [this] { setMCPPromptCopied(false); });
        });
        return integrations;
    }
    case SettingsPane::eyeTracking:
        return new EyeTrackingPane(context.onSave, detail_);
    }
    return new QWidget(detail_);
}

void SettingsView::rebuildPane() {
    for (const auto& [p, b] : rows_) b->setChecked(p == selectedPane_);
    if (pane_) {
        // The old pane and its view state go; a recorder it ran ends as it hides.
        pane_->hide();
        detailLayout_->removeWidget(pane_);
        pane_->deleteLater();
    }
    pane_ = makePane(selectedPane_);
    pane_->setObjectName(u"settingsPane."_s + toString(selectedPane_));
    detailLayout_->insertWidget(1, pane_);
    pane_->show();
}

void SettingsView::showSavedToast() {
    savedToast_ = true;
    toast_->show();
    toast_->raise();
    placeToast();
    // Each save brings its own reset; the first one due hides the notice.
    Clock::shared().after(Clock::fromSeconds(2.0), this, [this] {
        savedToast_ = false;
        toast_->hide();
    });
}

void SettingsView::placeToast() {
    toast_->adjustSize();
    toast_->move(width() - 24 - toast_->width(), height() - 24 - toast_->height());
}

void SettingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeToast();
}

void SettingsView::setMCPPromptCopied(bool copied) {
    if (mcpPromptCopied_ == copied) return;
    mcpPromptCopied_ = copied;
    if (auto* integrations = qobject_cast<IntegrationsPane*>(pane_)) integrations->setPromptCopied(copied);
}

void SettingsView::setMCPSnapshot(MCPIntegrationInstaller::Snapshot snapshot) {
    mcpSnapshot_ = std::move(snapshot);
    if (auto* integrations = qobject_cast<IntegrationsPane*>(pane_)) integrations->setSnapshot(mcpSnapshot_);
}

void SettingsView::refreshMCPIntegrationStatus() {
    // One probe at a time; a request while one runs is answered by that one.
    if (isRefreshingMCPIntegration()) return;
    QPointer<SettingsView> self(this);
    const QString home = deps_.home;
    const MCPNodeSearch search = deps_.nodeSearch;
    refreshTask_ = spawn([self, home, search](CancellationToken token) -> QCoro::Task<void> {
        auto refresh = MCPIntegrationInstaller::refreshInBackground(home, search);
        MCPIntegrationInstaller::Snapshot snapshot = co_await std::move(refresh);
        if (!self || token.isCancelled()) co_return;
        self->setMCPSnapshot(std::move(snapshot));
    });
}

void SettingsView::refreshOnActivation() {
    hotkeys_.recheckAccessibility();
    permissions_.refresh();
    refreshMCPIntegrationStatus();
}

} // namespace ostrel
