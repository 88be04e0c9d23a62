#pragma once
// The places a built prompt can be sent, as the prompt builder panel offers them, with their
// status line and the settings that remember the user's choices per target label:
//   "settings.lastSelectedTarget"       the label chosen last
//   "settings.optimize.<label>"         the optimise switch (absent is off)
//   "settings.targetWindow.<label>"     the window picked last (an empty text is absent)

#include "history/PromptMaterial.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace ostrel {

class UserDefaults;

enum class TargetMode { web, desktop };
enum class DeliveryMode { clipboard, cli, mcpRest };
enum class AdapterType { browser, clipboard, cli, claudeCode, codexTerminal, mcpRest };
enum class TargetStatusLevel { ready, setupNeeded, windowNeeded, manual };

// What a web target's status line needs of the browser bridge: whether a bridge client is
// connected, and else the line that tells what is still missing. The bridge server installs it.
class BrowserBridgeStatus {
public:
    virtual ~BrowserBridgeStatus() = default;
    virtual bool bridgeConnected() const = 0;
    virtual QString setupStatusText() const = 0;
    // The installed status, or nullptr.
    static const BrowserBridgeStatus* installed();
};

struct PromptTarget {
    QString label{}; // also the identity and the suffix of the settings keys
    Color color{};
    QString initial{};
    QString group{};
    TargetMode mode = TargetMode::desktop;
    bool supportsFiles = false;
    bool canBrowse = false;
    DeliveryMode deliveryMode = DeliveryMode::clipboard;
    bool defaultOptimize = false;
    AdapterType adapterType = AdapterType::clipboard;

    const QString& id() const { return label; }

    // The catalogue the panel offers, in order; a new list on every call.
    static QList<PromptTarget> all();

    // The status line: a desktop target is manual when it copies, else ready; a web target is
    // ready while a bridge client is connected, else it needs setting up. Main thread.
    std::pair<TargetStatusLevel, QString>
    extensionStatus(const BrowserBridgeStatus* bridge = BrowserBridgeStatus::installed()) const;

    // The key of the send button's title: "widget.copyPrompt" for a desktop target that copies,
    // "widget.sendPrompt" otherwise.
    QString sendButtonTitleKey() const;

    static QString lastSelectedTargetKey();
    static QString optimizeKey(const QString& label);
    static QString targetWindowKey(const QString& label);

    // The target the panel starts on: the catalogue target named by the last choice, else the first.
    static PromptTarget startingTarget(const UserDefaults& defaults);
    // The optimise switch of `label`.
    static bool isOptimized(const UserDefaults& defaults, const QString& label);
    // The window picked last for `label`.
    static std::optional<QString> rememberedWindow(const UserDefaults& defaults, const QString& label);

    friend bool operator==(const PromptTarget&, const PromptTarget&) = default;
};

} // namespace ostrel
