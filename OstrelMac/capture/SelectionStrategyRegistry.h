#pragma once
// The built-in profiles of application families (which way of reading a selection to try
// first, whether and how often to poll, whether the clipboard probe may be used, what document
// a window shows) and the strategy chain each application gets from them.

#include "capture/SelectionStrategy.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace ostrel {

struct AppProfile {
    struct BrowserJS {
        QString appName;
        friend bool operator==(const BrowserJS&, const BrowserJS&) = default;
    };
    struct AppScript {
        QString script;
        friend bool operator==(const AppScript&, const AppScript&) = default;
    };
    struct AX {
        friend bool operator==(const AX&, const AX&) = default;
    };
    using PrimaryStrategy = std::variant<BrowserJS, AppScript, AX>;
    enum class DocumentBehavior { file, cwd, url, ignore };

    QString name;
    QStringList bundlePatterns; // lower case; matched as substrings of the lower-cased identifier
    PrimaryStrategy primaryStrategy = AX{};
    bool needsPolling = false;
    double pollingInterval = 0;
    bool clipboardAllowed = false;
    DocumentBehavior documentBehavior = DocumentBehavior::ignore;
    bool avoidSideEffectsDuringRecording = false;

    static const QList<AppProfile>& builtInProfiles();
};

class SelectionStrategyRegistry {
public:
    SelectionStrategyRegistry();
    static SelectionStrategyRegistry& shared();

    std::optional<AppProfile> profile(const std::optional<QString>& bundleID) const;
    // The strategies to ask in order, stopping at the first answer. The accessibility and
    // clipboard strategies are shared; script strategies are new each call.
    QList<std::shared_ptr<SelectionStrategy>> strategyChain(const std::optional<QString>& bundleID,
                                                            bool includeClipboard) const;

    const std::shared_ptr<AXSelectionStrategy>& axStrategy() const { return axStrategy_; }
    const std::shared_ptr<ClipboardSelectionStrategy>& clipboardStrategy() const { return clipboardStrategy_; }

private:
    std::shared_ptr<AXSelectionStrategy> axStrategy_;
    std::shared_ptr<ClipboardSelectionStrategy> clipboardStrategy_;
};

} // namespace ostrel
