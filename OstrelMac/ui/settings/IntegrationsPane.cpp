#include "ui/settings/IntegrationsPane.h"

#include "foundation/Loc.h"
#include "platform/Pasteboard.h"
#include "runtime/Clock.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;
using Installer = MCPIntegrationInstaller;
using settingsui::text;

namespace {

class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(rect());
    }
};

class PromptBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintShape(p, roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8), WidgetColor::rgb(0xF8FAFC),
                   WidgetColor::rgb(0xE2E8F0), 1);
    }
};

bool anyServer(const Installer::Snapshot& s) {
    return std::any_of(s.configDetections.begin(), s.configDetections.end(),
                       [](const Installer::ConfigDetection& d) { return d.containsServer; });
}

} // namespace

QColor IntegrationsPane::statusColor(const Installer::Snapshot& s) {
    if (!s.node) return WidgetColor::rgb(0xF59E0B);
    return WidgetColor::rgb(anyServer(s) ? 0x10B981 : 0xCBD5E1);
}

QString IntegrationsPane::statusText(const Installer::Snapshot& s) {
    const Loc& loc = Loc::shared();
    if (!s.node) return loc.t(u"settings.aiStatusNodeMissing"_s);
    return loc.t(anyServer(s) ? u"settings.aiStatusConfigured"_s : u"settings.aiStatusNotConfigured"_s);
}

QString IntegrationsPane::nodeDetailText(const Installer::Snapshot& s) {
    const Loc& loc = Loc::shared();
    if (s.node)
        return Loc::fill(loc.t(u"settings.aiNodeDetectedFormat"_s), {s.node->executablePath, s.node->rawVersion});
    switch (s.nodeFailure.kind) {
    case Installer::NodeFailure::Kind::notChecked:
        return loc.t(u"settings.aiChecking"_s);
    case Installer::NodeFailure::Kind::notFound:
        return loc.t(u"settings.aiNodeMissingDetail"_s);
    case Installer::NodeFailure::Kind::versionTooOld: {
        const Installer::NodeInfo old = s.nodeFailure.tooOld.value_or(Installer::NodeInfo{});
        return Loc::fill(loc.t(u"settings.aiNodeTooOldDetail"_s),
                         {old.executablePath, old.rawVersion, minimumNodeText});
    }
    }
    return {};
}

QString IntegrationsPane::configStatusText(const Installer::Snapshot& s) {
    const Loc& loc = Loc::shared();
    const QList<QString> names = s.detectedConfigNames();
    if (names.isEmpty()) return loc.t(u"settings.aiNoConfigDetected"_s);
    return Loc::fill(loc.t(u"settings.aiDetectedIn"_s), {QStringList(names).join(u", "_s)});
}

QString IntegrationsPane::installPromptText() {
    return Loc::fill(Loc::shared().t(u"settings.aiInstallPromptTemplate"_s), {mcpPackageSpecifier, mcpSourceCodeURL});
}

IntegrationsPane::IntegrationsPane(const SettingsPaneContext& context, const Installer::Snapshot& snapshot,
                                   bool promptCopied, QWidget* parent)
    : QWidget(parent), context_(context), snapshot_(snapshot), promptCopied_(promptCopied) {
    const Loc& loc = Loc::shared();
    QVBoxLayout* column = settingsui::paneColumn(this);

    auto* badge = new QWidget;
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(6);
    dot_ = new Dot(badge);
    badgeRow->addWidget(dot_);
    badgeText_ = text(QString(), 12, QFont::Medium, 0x64748B, badge);
    badgeText_->setObjectName(u"status"_s);
    badgeRow->addWidget(badgeText_);

    auto* card = new SettingsCard;
    auto* headerRow = new QWidget(card);
    auto* header = new QHBoxLayout(headerRow);
    header->setContentsMargins(20, 16, 20, 16);
    header->addWidget(
        new RowLabelStack(loc.t(u"settings.aiMemoryMCP"_s), loc.t(u"settings.aiMemoryMCPDesc"_s), headerRow), 1);
    refresh_ = settingsui::linkButton(loc.t(u"settings.aiRefresh"_s), headerRow);
    refresh_->setObjectName(u"refresh"_s);
    header->addWidget(refresh_);
    connect(refresh_, &QAbstractButton::clicked, this, &IntegrationsPane::refreshRequested);
    card->addRow(headerRow);
    nodeRow_ = new MCPIntegrationInfoRow(loc.t(u"settings.aiNodePath"_s), QString(), true, card);
    nodeRow_->setObjectName(u"node"_s);
    card->addRow(nodeRow_);
    card->addRow(new MCPIntegrationInfoRow(loc.t(u"settings.aiInstallCommand"_s), installCommand(), true, card));
    card->addRow(new MCPIntegrationInfoRow(loc.t(u"settings.aiSourceCode"_s), mcpSourceCodeURL, true, card));
    configRow_ = new MCPIntegrationInfoRow(loc.t(u"settings.aiConfigStatus"_s), QString(), false, card);
    configRow_->setObjectName(u"config"_s);
    card->addRow(configRow_);

    auto* promptBlock = new QWidget(card);
    auto* promptColumn = new QVBoxLayout(promptBlock);
    promptColumn->setContentsMargins(20, 16, 20, 16);
    promptColumn->setSpacing(10);
    auto* promptHeader = new QHBoxLayout;
    promptHeader->addWidget(
        new RowLabelStack(loc.t(u"settings.aiInstallPrompt"_s), loc.t(u"settings.aiInstallPromptDesc"_s), promptBlock),
        1);
    copy_ = settingsui::linkButton(QString(), promptBlock);
    copy_->setObjectName(u"copyPrompt"_s);
    promptHeader->addWidget(copy_);
    connect(copy_, &QAbstractButton::clicked, this, &IntegrationsPane::copyInstallPrompt);
    promptColumn->addLayout(promptHeader);
    auto* box = new PromptBox(promptBlock);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    prompt_ = text(installPromptText(), 11, QFont::Normal, 0x334155, box);
    prompt_->setFont(widgetFont(11, QFont::Normal, true));
    prompt_->setWordWrap(true);
    prompt_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    prompt_->setObjectName(u"prompt"_s);
    boxLayout->addWidget(prompt_);
    promptColumn->addWidget(box);
    card->addRow(promptBlock);

    column->addWidget(new SettingsSection(loc.t(u"settings.aiIntegrations"_s), loc.t(u"settings.aiIntegrationsDesc"_s),
                                          badge, card, this));
    render();
}

void IntegrationsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the card comes into view it asks for a fresh snapshot.
    emit refreshRequested();
}

void IntegrationsPane::setSnapshot(const Installer::Snapshot& snapshot) {
    snapshot_ = snapshot;
    render();
}

void IntegrationsPane::setPromptCopied(bool copied) {
    promptCopied_ = copied;
    render();
}

void IntegrationsPane::render() {
    const Loc& loc = Loc::shared();
    const QColor colour = statusColor(snapshot_);
    static_cast<Dot*>(dot_)->colour = colour;
    dot_->update();
    badgeText_->setText(statusText(snapshot_));
    QPalette pal = badgeText_->palette();
    pal.setColor(QPalette::WindowText, colour);
    badgeText_->setPalette(pal);
    nodeRow_->setTexts(loc.t(u"settings.aiNodePath"_s), nodeDetailText(snapshot_));
    configRow_->setTexts(loc.t(u"settings.aiConfigStatus"_s), configStatusText(snapshot_));
    copy_->setText(loc.t(promptCopied_ ? u"settings.aiCopied"_s : u"settings.aiCopyPrompt"_s));
}

void IntegrationsPane::copyInstallPrompt() {
    PasteboardItem item;
    item.setString(installPromptText());
    context_.pasteboard.clearContents();
    context_.pasteboard.writeItems({item});
    setPromptCopied(true);
    // The window holds the flag and its reset, so both survive a switch to another pane.
    emit promptCopied();
}

} // namespace ostrel
