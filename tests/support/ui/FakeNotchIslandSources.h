#pragma once
// The island's sources as plain fields: a test sets what the turn, the kept result and the
// destination menu show, calls changed() to announce it, and reads back what the island asked for.

#include "ui/island/NotchIslandSources.h"

#include <QStringList>

namespace ostrel::test {

class FakeNotchIslandSources : public NotchIslandSources {
    Q_OBJECT
public:
    using NotchIslandSources::NotchIslandSources;

    NotchIslandTurnActivity activityValue;
    bool recording = false;
    int elapsed = 0;
    std::optional<QString> imageHint;
    QList<DLMaterial> materialList;
    std::optional<DictalinePreparedTurnResult> retained;
    DictalineTurnDeliverySession::State turnState;
    QuickAnswerDestinationSelectionState selection;
    QString query;
    bool otherSessions = false;
    int limit = 24;
    MenuToggle toggleOutcome = MenuToggle::opened;
    QList<QuickAnswerDestinationEntry> entries;
    QList<QuickAnswerProviderID> providers;
    std::optional<QString> directoryStatus;
    QMap<QuickAnswerProviderID, QString> workingDirectories;
    std::optional<QString> hotkey;
    QStringList modifierNames{QStringLiteral("L⌃"), QStringLiteral("R⌥")};

    // What the island did, in order ("cancelRecording", "highlight:automatic", ...).
    QStringList calls;
    QList<std::pair<bool, quint64>> published;
    int expireCount = 0;

    NotchIslandTurnActivity activity() const override { return activityValue; }
    bool isRecording() const override { return recording; }
    int elapsedMs() const override { return elapsed; }
    std::optional<QString> imageValidationHint() const override { return imageHint; }
    QList<DLMaterial> materials() const override { return materialList; }
    int visibleMaterialCount() const override {
        return int(std::count_if(materialList.begin(), materialList.end(),
                                 [](const DLMaterial& m) { return m.type.kind != DLMaterialType::Kind::ocrText; }));
    }
    void cancelRecording() override { calls << QStringLiteral("cancelRecording"); }
    void cancelProcessing() override { calls << QStringLiteral("cancelProcessing"); }

    void expireRetainedResultIfNeeded() override { ++expireCount; }
    std::optional<DictalinePreparedTurnResult> retainedResult() const override { return retained; }
    DictalineTurnDeliverySession::State makeTurnState() const override { return turnState; }
    void acceptCurrentInput(const DictalineActionToken& token) override {
        calls << QStringLiteral("accept:%1").arg(token.revision);
    }
    void retryDelivery(const DictalineActionToken& token) override {
        calls << QStringLiteral("retry:%1").arg(token.revision);
    }

    QuickAnswerDestinationSelectionState destinationState() const override { return selection; }
    QString destinationQuery() const override { return query; }
    bool showsOtherSessions() const override { return otherSessions; }
    int visibleLimit() const override { return limit; }
    void setVisibleLimit(int l) override { limit = l; }
    MenuToggle toggleMenu() override {
        calls << QStringLiteral("toggleMenu");
        if (toggleOutcome == MenuToggle::opened) selection.isMenuOpen = true;
        if (toggleOutcome == MenuToggle::closed || toggleOutcome == MenuToggle::committed) selection.isMenuOpen = false;
        return toggleOutcome;
    }
    void openMenu() override {
        calls << QStringLiteral("openMenu");
        if (!selection.frozen) selection.isMenuOpen = true;
    }
    void closeMenu() override {
        calls << QStringLiteral("closeMenu");
        selection.isMenuOpen = false;
        selection.highlighted.reset();
    }
    void highlight(const std::optional<QuickAnswerDestination>& d) override {
        calls << QStringLiteral("highlight:%1").arg(d ? name(*d) : QStringLiteral("none"));
        if (selection.isMenuOpen) selection.highlighted = d;
    }
    void commit(const QuickAnswerDestination& d) override {
        calls << QStringLiteral("commit:%1").arg(name(d));
        selection.committed = d;
        selection.isMenuOpen = false;
    }
    void setQuery(const QString& q) override {
        calls << QStringLiteral("query:") + q;
        query = q;
    }
    void setPage(int page) override { calls << QStringLiteral("page:%1").arg(page); }
    void toggleOtherSessions() override {
        calls << QStringLiteral("toggleOtherSessions");
        otherSessions = !otherSessions;
    }
    QList<QuickAnswerDestinationEntry> filteredEntries() const override { return entries; }
    std::optional<QuickAnswerDestinationEntry> entry(const QString& id) const override {
        for (const auto& e : entries)
            if (e.conversationGroupID == id) return e;
        return std::nullopt;
    }
    QList<QuickAnswerProviderID> newConversationProviders() const override { return providers; }
    std::optional<QString> directoryStatusText() const override { return directoryStatus; }
    void openSource(const QString& id) override { calls << QStringLiteral("open:") + id; }
    std::optional<QString> defaultWorkingDirectory(QuickAnswerProviderID provider) const override {
        if (const auto it = workingDirectories.constFind(provider); it != workingDirectories.cend()) return *it;
        return std::nullopt;
    }

    std::optional<QString> destinationHotkey() const override { return hotkey; }
    std::optional<std::pair<QString, bool>> readHotkeyName(const QString& text) const override {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        return std::pair{trimmed, modifierNames.contains(trimmed)};
    }
    void publishPanelState(bool isOpen, quint64 generation) override { published << std::pair{isOpen, generation}; }

    static QString name(const QuickAnswerDestination& d) {
        switch (d.kind) {
        case QuickAnswerDestination::Kind::automatic:
            return QStringLiteral("automatic");
        case QuickAnswerDestination::Kind::newConversation:
            return QStringLiteral("new-") + toString(d.providerID);
        case QuickAnswerDestination::Kind::existing:
            return QStringLiteral("existing-") + d.conversationGroupID;
        }
        return {};
    }
};

} // namespace ostrel::test
