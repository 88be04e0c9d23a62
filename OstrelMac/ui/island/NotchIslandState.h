#pragma once
// Everything that passes between the island controller and the island's views: what the island
// shows (its state), where its window sits (its layout) and what the user did in it (an action).
// Plain values with member-wise equality; any thread.

#include "delivery/DictalinePreparedTurnResult.h"
#include "delivery/DictalineTurnID.h"
#include "quickanswer/QuickAnswerDestination.h"
#include "runtime/Geometry.h"

#include <QIcon>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <variant>

namespace ostrel {

enum class NotchIslandAccent { dictaline, quickAnswer };

struct NotchIslandDestinationControl {
    enum class Mode { selectable, frozen };

    QuickAnswerDestinationLabel label;
    std::optional<QString> shortcutLabel;
    Mode mode = Mode::selectable;
    bool isMenuOpen = false;
    QString accessibilityDetail;

    friend bool operator==(const NotchIslandDestinationControl&, const NotchIslandDestinationControl&) = default;
};

struct NotchIslandRecordingRow {
    int attachmentCount = 0;
    std::optional<int> countdownSeconds;
    // Replaces the level bars while present and not empty.
    std::optional<QString> validationHint;
    std::optional<NotchIslandDestinationControl> destination;

    friend bool operator==(const NotchIslandRecordingRow&, const NotchIslandRecordingRow&) = default;
};

struct NotchIslandProcessingRow {
    std::optional<QIcon> appIcon;
    QString shortLabel;
    QString accessibilityLabel;
    double progress = 0;
    bool isIndeterminate = false;
    bool isOverEstimate = false;
    std::optional<NotchIslandDestinationControl> destination;

    friend bool operator==(const NotchIslandProcessingRow& a, const NotchIslandProcessingRow& b) {
        // Icons are the same object or both absent.
        const bool sameIcon = a.appIcon.has_value() == b.appIcon.has_value() &&
                              (!a.appIcon || a.appIcon->cacheKey() == b.appIcon->cacheKey());
        return sameIcon && a.shortLabel == b.shortLabel && a.accessibilityLabel == b.accessibilityLabel &&
               a.progress == b.progress && a.isIndeterminate == b.isIndeterminate &&
               a.isOverEstimate == b.isOverEstimate && a.destination == b.destination;
    }
};

struct NotchIslandTerminalRow {
    enum class Style { success, neutral, error, info };

    QString systemImage;
    QString text;
    QString accessibilityLabel;
    Style style = Style::neutral;
    bool showsRail = false;
    double progress = 0;

    friend bool operator==(const NotchIslandTerminalRow&, const NotchIslandTerminalRow&) = default;
};

using NotchIslandRow = std::variant<NotchIslandRecordingRow, NotchIslandProcessingRow, NotchIslandTerminalRow>;

struct NotchIslandAttachmentItem {
    QString id;
    QString systemImage;
    QString title;
    std::optional<QString> subtitle;

    friend bool operator==(const NotchIslandAttachmentItem&, const NotchIslandAttachmentItem&) = default;
};

struct NotchIslandAttachmentsPanel {
    QString title;
    QList<NotchIslandAttachmentItem> items; // the current page only
    int pageIndex = 0;
    int pageCount = 1;
    int totalCount = 0;
    QString rangeLabel;

    friend bool operator==(const NotchIslandAttachmentsPanel&, const NotchIslandAttachmentsPanel&) = default;
};

struct NotchIslandDestinationPanel {
    QList<QuickAnswerProviderID> newConversationProviders;
    std::optional<QString> workspaceHint;
    QString query;
    QuickAnswerConversationPage page;
    std::optional<QuickAnswerDestination> highlighted;
    QuickAnswerDestination committed;
    std::optional<QString> confirmHint;
    std::optional<QString> directoryStatus;
    bool showsOtherSessions = false;
    std::optional<int> matchingCount;
    bool hasMoreSessions = false;
    QMap<QuickAnswerProviderID, QString> providerWorkspaces;

    friend bool operator==(const NotchIslandDestinationPanel&, const NotchIslandDestinationPanel&) = default;
};

struct NotchIslandRetainedResultPanel {
    QString title;
    QString text;
    QString exportDraft;
    std::optional<QString> materialSummary;
    std::optional<DictalineTurnID> turn;
    std::optional<DictalineActionToken> actionToken;
    bool canDeliverToCurrentInput = false;
    bool canRedeliver = false;
    int lineCount = 1;

    // A panel whose only change is a new token is the same panel.
    friend bool operator==(const NotchIslandRetainedResultPanel& a, const NotchIslandRetainedResultPanel& b) {
        return a.title == b.title && a.text == b.text && a.exportDraft == b.exportDraft &&
               a.materialSummary == b.materialSummary && a.turn == b.turn &&
               a.canDeliverToCurrentInput == b.canDeliverToCurrentInput && a.canRedeliver == b.canRedeliver &&
               a.lineCount == b.lineCount;
    }
};

// Monostate: no expansion.
using NotchIslandExpansion = std::variant<std::monostate, NotchIslandAttachmentsPanel, NotchIslandDestinationPanel,
                                          NotchIslandRetainedResultPanel>;

struct NotchIslandState {
    NotchIslandAccent accent = NotchIslandAccent::dictaline;
    NotchIslandRow row;
    NotchIslandExpansion expansion;
    bool showsCloseControl = false;

    bool hasExpansion() const { return !std::holds_alternative<std::monostate>(expansion); }
    friend bool operator==(const NotchIslandState&, const NotchIslandState&) = default;
};

// Equal and carrying the same kept-result token: what a redraw may be skipped for. Equality lets a
// new token pass as no change, but the drawn delivery buttons must send the new one.
inline bool sameDrawnState(const NotchIslandState& a, const NotchIslandState& b) {
    if (!(a == b)) return false;
    const auto* panelA = std::get_if<NotchIslandRetainedResultPanel>(&a.expansion);
    const auto* panelB = std::get_if<NotchIslandRetainedResultPanel>(&b.expansion);
    return !panelA || !panelB || panelA->actionToken == panelB->actionToken;
}

struct NotchIslandAction {
    enum class Kind {
        attachmentsPage,
        highlightDestination,
        commitDestination,
        destinationSearch,
        destinationPage,
        openDestinationSource,
        copyRetainedResult,
        deliverRetainedToCurrentInput,
        redeliverRetainedResult,
        closeOrCancel,
        toggleAttachments,
        toggleDestinationMenu,
        toggleOtherSessions,
        showMoreSessions,
    };

    Kind kind = Kind::closeOrCancel;
    int page = 0;                                      // attachmentsPage, destinationPage
    std::optional<QuickAnswerDestination> destination; // highlightDestination (may be absent), commitDestination
    QString text;                                      // destinationSearch, openDestinationSource, copyRetainedResult
    std::optional<DictalineActionToken> token;         // deliverRetainedToCurrentInput, redeliverRetainedResult

    static NotchIslandAction of(Kind kind) { return {kind, 0, std::nullopt, {}, std::nullopt}; }
    static NotchIslandAction attachmentsPage(int page) { return {Kind::attachmentsPage, page, {}, {}, {}}; }
    static NotchIslandAction highlightDestination(std::optional<QuickAnswerDestination> d) {
        return {Kind::highlightDestination, 0, std::move(d), {}, {}};
    }
    static NotchIslandAction commitDestination(QuickAnswerDestination d) {
        return {Kind::commitDestination, 0, std::move(d), {}, {}};
    }
    static NotchIslandAction destinationSearch(QString q) { return {Kind::destinationSearch, 0, {}, std::move(q), {}}; }
    static NotchIslandAction destinationPage(int page) { return {Kind::destinationPage, page, {}, {}, {}}; }
    static NotchIslandAction openDestinationSource(QString groupID) {
        return {Kind::openDestinationSource, 0, {}, std::move(groupID), {}};
    }
    static NotchIslandAction copyRetainedResult(QString draft) {
        return {Kind::copyRetainedResult, 0, {}, std::move(draft), {}};
    }
    static NotchIslandAction deliverRetainedToCurrentInput(DictalineActionToken token) {
        return {Kind::deliverRetainedToCurrentInput, 0, {}, {}, token};
    }
    static NotchIslandAction redeliverRetainedResult(DictalineActionToken token) {
        return {Kind::redeliverRetainedResult, 0, {}, {}, token};
    }

    friend bool operator==(const NotchIslandAction&, const NotchIslandAction&) = default;
};

// What the layout needs of one screen, in global coordinates (top-left origin, y down).
struct NotchIslandScreenMetrics {
    CGRect frame;
    CGRect visibleFrame;
    double safeAreaTop = 0;
    std::optional<double> auxiliaryTopLeftWidth;
    std::optional<double> auxiliaryTopRightWidth;

    friend bool operator==(const NotchIslandScreenMetrics&, const NotchIslandScreenMetrics&) = default;
};

struct NotchIslandLayout {
    CGRect frame;
    double topInset = 6;
    double notchWidth = 0;
    bool hasNotch = false;

    friend bool operator==(const NotchIslandLayout&, const NotchIslandLayout&) = default;

    static NotchIslandLayout make(const NotchIslandState& state, const NotchIslandScreenMetrics& metrics);
    static double contentWidth(const NotchIslandState& state);
    static double expansionHeight(const NotchIslandExpansion& expansion, double width);
    static int destinationColumns(double width);
    static int fittingCount(double available, double itemSize, double spacing);
    static int retainedLineCapacity(bool hasMaterialSummary, double height);
    // The destination control's width in the row.
    static double destinationControlWidth(const NotchIslandDestinationControl& control);
    // The attachments badge: 8 per digit of the count (capped at 999) + 26.
    static double attachmentBadgeWidth(int count);

    // Fixed sizes the views draw at.
    static constexpr double rowHeight = 28;
    static constexpr double railBand = 8;
    static constexpr double horizontalPadding = 12;
    static constexpr double elementSpacing = 7;
    static constexpr double waveformWidth = 65;
    static constexpr double countdownWidth = 42;
    static constexpr double hintWidth = 168;
    static constexpr double statusWidth = 190;
    static constexpr double closeControlWidth = 34;
    static constexpr double minimumWidth = 180;
};

} // namespace ostrel
