#pragma once
// The Integrations pane: whether outside AI clients can read the local memory through the
// memory MCP server, what it needs (Node.js, the install command, the source) and a ready-made
// install prompt to paste into a client. Installs nothing; shows the window's snapshot.

#include "history/MCPIntegrationInstaller.h"
#include "ui/settings/SettingsControls.h"

#include <QColor>
#include <QWidget>

class QLabel;

namespace ostrel {

class MCPIntegrationInfoRow;

class IntegrationsPane : public QWidget {
    Q_OBJECT
public:
    // Pinned to one release so the clients run what this build was checked against.
    static inline const QString mcpPackageSpecifier = QStringLiteral("ostrel-memory-mcp@0.1.0");
    static inline const QString mcpSourceCodeURL = QStringLiteral("https://github.com/ostrel/ostrel-memory-mcp");
    static inline const QString minimumNodeText = QStringLiteral("22.5");
    static QString installCommand() { return QStringLiteral("npx -y ") + mcpPackageSpecifier; }

    IntegrationsPane(const SettingsPaneContext& context, const MCPIntegrationInstaller::Snapshot& snapshot,
                     bool promptCopied, QWidget* parent = nullptr);

    void setSnapshot(const MCPIntegrationInstaller::Snapshot& snapshot);
    void setPromptCopied(bool copied);

    static QColor statusColor(const MCPIntegrationInstaller::Snapshot& snapshot);
    static QString statusText(const MCPIntegrationInstaller::Snapshot& snapshot);
    static QString nodeDetailText(const MCPIntegrationInstaller::Snapshot& snapshot);
    static QString configStatusText(const MCPIntegrationInstaller::Snapshot& snapshot);
    static QString installPromptText();
    // Puts the prompt on the clipboard and shows "Copied" for 2 s.
    void copyInstallPrompt();

    QAbstractButton* copyButton() const { return copy_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QLabel* badge() const { return badgeText_; }
    MCPIntegrationInfoRow* nodeRow() const { return nodeRow_; }
    MCPIntegrationInfoRow* configRow() const { return configRow_; }

signals:
    void refreshRequested();
    // The prompt went onto the clipboard.
    void promptCopied();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    SettingsPaneContext context_;
    MCPIntegrationInstaller::Snapshot snapshot_;
    bool promptCopied_ = false;
    QWidget* dot_ = nullptr;
    QLabel* badgeText_ = nullptr;
    MCPIntegrationInfoRow* nodeRow_ = nullptr;
    MCPIntegrationInfoRow* configRow_ = nullptr;
    QAbstractButton* copy_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QLabel* prompt_ = nullptr;
};

} // namespace ostrel
