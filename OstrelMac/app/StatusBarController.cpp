#include "app/StatusBarController.h"

#include "account/SupabaseManager.h"
#include "app/AppDelegate.h"
#include "app/QuitCommand.h"
#include "backend/BackendManager.h"
#include "foundation/Loc.h"
#include "foundation/SupabaseConfig.h"
#include "hotkeys/HotkeyLabels.h"
#include "hotkeys/HotkeyManager.h"
#include "runtime/Bundle.h"
#include "runtime/QuitRequest.h"
#include "ui/parts/SymbolTable.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr int popoverWidth = 300;

QPixmap symbol(const QString& name, int points, const QColor& color) {
    const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
    QImage image = SymbolTable::image(name, int(points * scale), color);
    image.setDevicePixelRatio(scale);
    return QPixmap::fromImage(image);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(u"color: rgba(128,128,128,0.35);"_s);
    return line;
}

class SystemTrayHost final : public StatusItemHost {
public:
    void show(const QIcon& icon, const QString& toolTip, std::function<void()> onLeftClick,
              std::function<void()> onRightClick) override {
        tray_.setIcon(icon);
        tray_.setToolTip(toolTip);
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                         [left = std::move(onLeftClick), right = std::move(onRightClick)](auto reason) {
                             if (reason == QSystemTrayIcon::Context)
                                 right();
                             else if (reason == QSystemTrayIcon::Trigger)
                                 left();
                         });
        tray_.show();
    }
    void hide() override { tray_.hide(); }
    void popUpMenu(QMenu& menu) override { menu.popup(QCursor::pos()); }
    QRect geometry() const override { return tray_.geometry(); }

private:
    QSystemTrayIcon tray_;
};

} // namespace

std::unique_ptr<StatusItemHost> makeSystemTrayHost() { return std::make_unique<SystemTrayHost>(); }

// ---- HotkeyActionRow ----

HotkeyActionRow::HotkeyActionRow(QString icon, QString labelKey, QColor color, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), labelKey_(std::move(labelKey)), color_(std::move(color)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    iconLabel_ = new QLabel(this);
    iconLabel_->setFixedSize(28, 28);
    iconLabel_->setAlignment(Qt::AlignCenter);
    SymbolTable::whenRead(iconLabel_, [this] { iconLabel_->setPixmap(symbol(icon_, 14, color_)); });
    QColor tint = color_;
    tint.setAlphaF(0.12f);
    iconLabel_->setStyleSheet(u"background: %1; border-radius: 7px;"_s.arg(tint.name(QColor::HexArgb)));
    label_ = new QLabel(this);
    QFont labelFont = label_->font();
    labelFont.setPixelSize(13);
    label_->setFont(labelFont);
    hotkeyLabel_ = new QLabel(this);
    layout->addWidget(iconLabel_);
    layout->addWidget(label_);
    layout->addStretch();
    layout->addWidget(hotkeyLabel_);
    retranslate();
}

void HotkeyActionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(rowFill());
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

QColor HotkeyActionRow::rowFill() {
    // The quaternary fill at half its opacity.
    return QColor(116, 116, 128, 10);
}

void HotkeyActionRow::setHotkey(const QString& hotkey) {
    hotkey_ = hotkey;
    retranslate();
}

void HotkeyActionRow::retranslate() {
    label_->setText(Loc::shared().t(labelKey_));
    QFont font = hotkeyLabel_->font();
    font.setPixelSize(11);
    if (hotkey_.isEmpty()) {
        hotkeyLabel_->setText(Loc::shared().t(u"popover.notSet"_s));
        font.setFamilies(QApplication::font().families());
        font.setStyleHint(QFont::AnyStyle);
        hotkeyLabel_->setStyleSheet(u"color: rgba(128,128,128,0.6);"_s);
    } else {
        hotkeyLabel_->setText(ostrel::hotkeyLabel(hotkey_));
        font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
        font.setStyleHint(QFont::Monospace);
        hotkeyLabel_->setStyleSheet(
            u"color: rgba(128,128,128,0.9); background: rgba(128,128,128,0.15); border-radius: 5px; padding: 3px 6px;"_s);
    }
    hotkeyLabel_->setFont(font);
}

QString HotkeyActionRow::labelText() const { return label_->text(); }
QString HotkeyActionRow::hotkeyText() const { return hotkeyLabel_->text(); }
bool HotkeyActionRow::hotkeyIsMonospaced() const { return hotkeyLabel_->font().styleHint() == QFont::Monospace; }

// ---- StatusBarPopoverView ----

StatusBarPopoverView::StatusBarPopoverView(QPointer<AppDelegate> delegate, HotkeyManager& hotkeys,
                                           BackendManager& backend, SupabaseManager& account,
                                           std::function<bool()> backendConfigured, QWidget* parent)
    : QWidget(parent), delegate_(std::move(delegate)), hotkeys_(hotkeys), backend_(backend), account_(account),
      backendConfigured_(std::move(backendConfigured)) {
    setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(popoverContent());

    for (auto* published : {&hotkeys_.transcriptHotkey, &hotkeys_.qaHotkey, &hotkeys_.promptHotkey})
        published->subscribe(this, [this](const QString&) { refresh(); });
    backend_.isConnected.subscribe(this, [this](bool) { refresh(); });
    account_.isAuthenticated.subscribe(this, [this](bool) { refresh(); });
    Loc::shared().language.subscribe(this, [this](const QString&) { refresh(); });
    refresh();
}

QWidget* StatusBarPopoverView::popoverContent() {
    auto* content = new QWidget(this);
    content->setObjectName(u"popoverContent"_s);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    const auto section = [content, sections](const QString& name, QBoxLayout* box, QMargins insets) {
        auto* widget = new QWidget(content);
        widget->setObjectName(name);
        box->setContentsMargins(insets);
        widget->setLayout(box);
        sections->addWidget(widget);
        return widget;
    };

    auto* status = new QHBoxLayout;
    auto* appIcon = new QLabel;
    appIcon->setFixedSize(28, 28);
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        SymbolTable::whenRead(
            appIcon, [appIcon] { appIcon->setPixmap(symbol(u"waveform.circle.fill"_s, 22, QColor(0, 122, 255))); });
    else
        appIcon->setPixmap(icon.pixmap(28, 28));
    auto* title = new QLabel(u"Ostrel"_s);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    dot_ = new QLabel;
    dot_->setFixedSize(8, 8);
    status->addWidget(appIcon);
    status->addWidget(title);
    status->addStretch();
    status->addWidget(dot_);
    section(u"statusRow"_s, status, QMargins(16, 16, 16, 12));
    sections->addWidget(divider(content));

    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    rows_[0] = new HotkeyActionRow(u"mic.fill"_s, u"popover.voiceTranscript"_s, QColor(0, 122, 255));
    rows_[1] = new HotkeyActionRow(u"questionmark.bubble.fill"_s, u"popover.quickQA"_s, QColor(255, 149, 0));
    rows_[2] = new HotkeyActionRow(u"chevron.left.forwardslash.chevron.right"_s, u"popover.composePrompt"_s,
                                   QColor(175, 82, 222));
    for (auto* row : rows_) rows->addWidget(row);
    section(u"hotkeyRows"_s, rows, QMargins(12, 12, 12, 12));
    sections->addWidget(divider(content));

    auto* footer = new QHBoxLayout;
    const std::array<std::pair<QString, QString>, 3> buttons{
        {{u"popover.history"_s, u"clock"_s}, {u"popover.settings"_s, u"gear"_s}, {u"popover.quit"_s, u"power"_s}}};
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* button = new QToolButton;
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        SymbolTable::whenRead(button, [button, name = buttons[i].second] {
            button->setIcon(QIcon(symbol(name, 12, QColor(128, 128, 128))));
        });
        button->setProperty("titleKey", buttons[i].first);
        connect(button, &QToolButton::clicked, this, [this, i] { pressFooter(int(i)); });
        footer_[i] = button;
        if (i > 0) footer->addStretch();
        footer->addWidget(button);
    }
    section(u"footer"_s, footer, QMargins(16, 10, 16, 10));
    return content;
}

void StatusBarPopoverView::refresh() {
    rows_[0]->setHotkey(hotkeys_.transcriptHotkey.get());
    rows_[1]->setHotkey(hotkeys_.qaHotkey.get());
    rows_[2]->setHotkey(hotkeys_.promptHotkey.get());
    // A connected backend is no use to a build without one or to someone signed out: the dot
    // is green only when a turn could go through.
    QColor color(0x8E, 0x8E, 0x93);
    QString tip;
    if (backendConfigured_ && !backendConfigured_()) {
        tip = u"popover.backendNotConfigured"_s;
    } else if (!account_.isAuthenticated.get()) {
        tip = u"popover.signedOut"_s;
    } else if (backend_.isConnected.get()) {
        color = QColor(0x34, 0xC7, 0x59);
        tip = u"popover.backendConnected"_s;
    } else {
        color = QColor(0xFF, 0x95, 0x00);
        tip = u"popover.backendStarting"_s;
    }
    dot_->setStyleSheet(u"background: %1; border-radius: 4px;"_s.arg(color.name()));
    dot_->setToolTip(Loc::shared().t(tip));
    dot_->setProperty("statusColor", color);
    for (auto* button : footer_)
        static_cast<QToolButton*>(button)->setText(Loc::shared().t(button->property("titleKey").toString()));
}

QColor StatusBarPopoverView::statusColor() const { return dot_->property("statusColor").value<QColor>(); }
QString StatusBarPopoverView::statusToolTip() const { return dot_->toolTip(); }
QString StatusBarPopoverView::footerText(int index) const {
    return static_cast<QToolButton*>(footer_[size_t(index)])->text();
}

void StatusBarPopoverView::pressFooter(int index) {
    if (index == 2) {
        StatusBarController::quitApp();
        return;
    }
    if (delegate_) delegate_->openMainWindow(index == 0 ? SidebarPage::history : SidebarPage::settings);
}

// ---- StatusBarController ----

StatusBarController::StatusBarController(AppDelegate* delegate, std::unique_ptr<StatusItemHost> host)
    : delegate_(delegate), host_(std::move(host)) {
    popover_ = new QWidget(nullptr, Qt::Popup); // closes when the user clicks elsewhere
    auto* layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(0, 0, 0, 0);
    // As high as its content, which would otherwise float between empty bands.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new StatusBarPopoverView(
        delegate_, HotkeyManager::shared(), BackendManager::shared(), SupabaseManager::shared(),
        [] { return !SupabaseConfig::backendBaseURL().isEmpty(); }, popover_);
    layout->addWidget(view_);
    popover_->adjustSize();

    const auto show = [this](QIcon icon) {
        icon.setIsMask(true);
        if (host_)
            host_->show(
                icon, u"Ostrel"_s, [this] { togglePopover(false); }, [this] { togglePopover(true); });
    };
    QIcon icon;
    if (const auto path = Bundle::main().resourcePath(u"MenuBarIcon.svg"_s)) icon = QIcon(*path);
    if (!icon.isNull())
        show(icon);
    else
        SymbolTable::whenRead(popover_, [show] { show(QIcon(symbol(u"eye.circle"_s, 22, QColor(0, 0, 0)))); });
}

void StatusBarController::takeAway() {
    if (popover_) popover_->hide();
    if (host_) host_->hide();
}

StatusBarController::~StatusBarController() { delete popover_; }

void StatusBarController::togglePopover(bool rightClick) {
    if (rightClick) {
        showContextMenu();
        return;
    }
    if (popover_->isVisible()) {
        popover_->close();
        return;
    }
    // Below the item; at the pointer when the desktop does not say where the item is.
    const QRect item = host_ ? host_->geometry() : QRect();
    popover_->adjustSize();
    const QSize size = popover_->size();
    QPoint at = item.isNull() ? QCursor::pos() : QPoint(item.center().x() - size.width() / 2, item.bottom());
    if (const QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    popover_->move(at);
    popover_->show();
}

void StatusBarController::showContextMenu() {
    menu_ = std::make_unique<QMenu>();
    menu_->addAction(Loc::shared().t(u"contextMenu.openOstrel"_s), this, &StatusBarController::openMain);
    menu_->addSeparator();
    menu_->addAction(Loc::shared().t(u"contextMenu.settings"_s), this, &StatusBarController::openSettings)
        ->setShortcut(QKeySequence(u"Ctrl+,"_s));
    menu_->addSeparator();
    menu_->addAction(&QuitCommand::action());
    if (host_) host_->popUpMenu(*menu_);
}

void StatusBarController::openMain() {
    if (delegate_) delegate_->openMainWindow(SidebarPage::dashboard);
}

void StatusBarController::openSettings() {
    if (delegate_) delegate_->openMainWindow(SidebarPage::settings);
}

void StatusBarController::quitApp() { QuitRequest::request(); }

} // namespace ostrel
