#pragma once
// Everything the prompt builder panel shows and edits, apart from its widgets: the request text
// and its materials, the chosen target and window, the step, the toast, the preview sheet's text
// and the running flags. The panel's sections draw it and call its actions; it can be driven
// without any widget.
//
// The panel belongs to the history item and the account it was opened in: closing writes the
// materials and the text into that item of that account only.

#include "account/Namespace.h"
#include "history/PromptMaterial.h"
#include "promptbuilder/DeliveryAdapter.h"
#include "promptbuilder/PromptTarget.h"
#include "runtime/ObservableObject.h"
#include "runtime/Task.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class ActiveContext;
class Clock;
class HistoryStore;
class NamespaceCoordinator;
class UserDefaults;

// Unset members are the running application's services.
struct PromptPanelDependencies {
    NamespaceCoordinator* coordinator = nullptr;
    UserDefaults* defaults = nullptr;
    Clock* clock = nullptr;
    // The adapter of a target (the delivery coordinator's).
    std::function<DeliveryAdapter&(const PromptTarget&)> adapterFor;
    // Opens a web link or a file in its default application.
    std::function<void(const QUrl&)> openURL;
    // The folder copies of added files go to ("<caches>/materials").
    QString materialsCacheFolder;
};

class PromptPanelState : public ObservableObject {
    Q_OBJECT
public:
    using Dependencies = PromptPanelDependencies;

    PromptPanelState(QString promptText, QList<PromptMaterial> initialMaterials, QUuid itemId,
                     std::function<void()> onClose, Dependencies dependencies = {}, QObject* parent = nullptr);
    ~PromptPanelState() override;

    // ---- what the panel was opened with ----
    const QString& promptText() const { return promptText_; }
    const QList<PromptMaterial>& initialMaterials() const { return initialMaterials_; }
    const QUuid& itemId() const { return itemId_; }

    // ---- state the sections read ----
    const QString& text() const { return text_; }
    const QList<PromptMaterial>& materials() const { return materials_; }
    const PromptTarget& selectedTarget() const { return selectedTarget_; }
    bool isOptimize() const { return isOptimize_; }
    int step() const { return step_; }
    const QString& toast() const { return toast_; }
    const std::optional<TargetInstance>& selectedTargetInstance() const { return selectedTargetInstance_; }
    bool isDropTargeted() const { return isDropTargeted_; }
    bool isBuildLoading() const { return isBuildLoading_; }
    bool isRegenerating() const { return isRegenerating_; }
    bool hasGeneratedOnce() const { return hasGeneratedOnce_; }
    const std::optional<QString>& previewTextContent() const { return previewTextContent_; }
    double editorHeight() const { return editorHeight_; }
    bool showExtensionHint() const { return showExtensionHint_; }
    bool showWindowPicker() const { return showWindowPicker_; }
    bool hasAppeared() const { return appeared_; }
    const std::optional<T4BuildResult>& buildResult() const { return buildResult_; }
    const std::optional<DeliverySummary>& lastDeliverySummary() const { return lastDeliverySummary_; }
    const QList<TargetInstance>& windowPickerInstances() const { return windowPickerInstances_; }
    bool showFullPrompt() const { return showFullPrompt_; }
    const std::optional<TaskHandle<void>>& buildTask() const { return buildTask_; }
    // Counts every change of the target and of its chosen window.
    quint64 instanceGeneration() const { return instanceGeneration_; }
    // Counts every choice of a target (the same one again too).
    quint64 targetGeneration() const { return targetGeneration_; }
    // The delivery adapter of `target`.
    DeliveryAdapter& adapter(const PromptTarget& target) const { return deps_.adapterFor(target); }

    static constexpr double minEditorHeight = 80;
    static constexpr double minMaterialsHeight = 80;
    static constexpr double btnH = 34;
    static constexpr int toastMilliseconds = 2200;

    // ---- start-up and close ----

    // The catalogue target named under "settings.lastSelectedTarget", else the first one.
    PromptTarget initialTarget() const;
    // The first appearance seeds the text (and the materials), reads the optimise switch and
    // restores the remembered window. Later appearances (a show after a hide, an un-minimise)
    // change nothing, so the user's edits stay.
    void prepareOnAppear();
    // Looks up the window remembered for `target` and selects it once listed, if the target is
    // still the selected one and no window was chosen meanwhile.
    void restoreTargetWindow(const PromptTarget& target);
    // The history store of the account the panel was opened in, while that account is the
    // current one; none otherwise.
    HistoryStore* currentHistoryStore() const;
    // The compose step's close: cancels a running build, writes the materials and (with
    // `writeText`) the text into the item, then closes the window.
    void closePanel(bool writeText = true);

    // ---- edits ----
    void setText(const QString& text);
    void setDropTargeted(bool targeted);
    void setEditorHeight(double height);
    void setPreviewTextContent(std::optional<QString> content);
    // The toast; with `autoDismiss` it clears 2.2 s later unless another text replaced it.
    void showToast(const QString& message, bool autoDismiss);

    // ---- file intake ----
    // Each file not already named by a material is copied into the cache and becomes a material
    // with a reference at the end of the text.
    void addFiles(const QList<QUrl>& urls);
    void addURL(const QUrl& url);
    // Appends "[name] " to the end of the text, with one space before it when needed.
    void appendReference(const QString& reference);

    // ---- material list and menus ----
    void insertReference(const PromptMaterial& material);
    void removeMaterial(const PromptMaterial& material);
    void openMaterial(const PromptMaterial& material);
    void setStrategy(T4Strategy strategy, int materialIndex);
    void insertSelectedTextChip(const PromptMaterial& material, int selectionIndex);
    void excludeSelectedText(int materialIndex, int selectionIndex);
    void showSelectedTextPreview(const QString& selection, const PromptMaterial& material);

    // The quoted chip of one selection: [name: "first 15 characters..."].
    static QString selectedTextChip(const QString& name, const QString& selection);
    // The lines of a selection (CR LF and CR count as line feeds; a trailing one adds a line).
    static int selectionLineCount(const QString& selection);
    // The quote shown in a selected-text row: the first 20 characters, "..." when longer.
    static QString selectionRowQuote(const QString& selection);

    // ---- target picker and action bar ----
    void selectTarget(const PromptTarget& target);
    // The (level, text) of the status row.
    std::pair<TargetStatusLevel, QString> targetStatus() const;
    // A menu entry's title: the label, with " ⚡" while its optimise switch is on.
    QString targetMenuTitle(const PromptTarget& target) const;
    QString targetMenuLabelText() const;
    // Whether the target delivers into one chosen window or tab.
    static bool hasTargetWindow(const PromptTarget& target);
    // The window button's text (the chosen instance's first 20 characters) and tooltip.
    QString targetWindowChipText() const;
    QString targetWindowChipTooltip() const;
    QString actionButtonTitle() const;
    QString actionButtonIcon() const;
    bool regenerateEnabled() const { return hasGeneratedOnce_ && !isRegenerating_ && !isBuildLoading_; }
    bool actionEnabled() const { return !isBuildLoading_ && !isRegenerating_; }

    // The window picker's choice; remembered per target.
    void chooseTargetInstance(const TargetInstance& instance);

    // Hooks of the actions that build, regenerate, send and list windows; the panel's sections
    // call these, and the action layer installs them.
    std::function<void()> onSendPrompt;
    std::function<void()> onRegenerate;
    std::function<void()> onOpenWindowPicker;
    // The open panel of "Add Context": the chosen files, or none when cancelled.
    std::function<std::optional<QList<QUrl>>()> chooseFiles;

    void sendPrompt();
    void regenerate();
    void openWindowPicker();
    void openAddFilesPanel();

    // Running flags and the held task, set by the action layer.
    void setBuildLoading(bool loading);
    void setRegenerating(bool regenerating);
    void setBuildTask(std::optional<TaskHandle<void>> task) { buildTask_ = std::move(task); }
    void setBuildResult(std::optional<T4BuildResult> result);
    void setStep(int step);
    void setHasGeneratedOnce();
    void setLastDeliverySummary(DeliverySummary summary) { lastDeliverySummary_ = std::move(summary); }
    void setShowExtensionHint(bool show);
    void setShowFullPrompt(bool show);
    // The picker's list, shown.
    void presentWindowPicker(QList<TargetInstance> instances);
    void dismissWindowPicker();
    // A regeneration's new request and materials.
    void replaceContent(const QString& text, QList<PromptMaterial> materials);

    // ---- result step ----
    // Back to composing; a running build goes on and its result stays.
    void backToCompose() { setStep(1); }
    // Cancels a running build, drops the held result and goes back to composing.
    void cancelBuild();
    // The result step's Regenerate: back to composing without the result.
    void discardBuildResult();
    // The result step's target menu: the chosen window stays, nothing is restored.
    void selectResultTarget(const PromptTarget& target);
    // The picker's empty-state title and message for the selected target.
    std::pair<QString, QString> windowPickerEmptyTexts() const;
    QString windowPickerTitle() const {
        return QStringLiteral("Select ") + selectedTarget_.label + QStringLiteral(" Window");
    }

private:
    UserDefaults& defaults() const;
    Clock& clock() const;
    void emitChanged() { emit changed(); }
    // The text or the materials changed: a held build no longer matches what would be sent.
    void contentEdited() { buildResult_.reset(); }

    QString promptText_;
    QList<PromptMaterial> initialMaterials_;
    QUuid itemId_;
    std::function<void()> onClose_;
    Dependencies deps_;
    // The account the panel was opened in; none when no account was active.
    std::optional<Namespace> openedIn_;

    QString text_;
    QList<PromptMaterial> materials_;
    PromptTarget selectedTarget_;
    bool isOptimize_ = false;
    int step_ = 1;
    QString toast_;
    bool showExtensionHint_ = false;
    std::optional<TargetInstance> selectedTargetInstance_;
    // Counts every change of the chosen window, so a late restore sees that one was picked.
    quint64 instanceGeneration_ = 0;
    quint64 targetGeneration_ = 0;
    bool showWindowPicker_ = false;
    bool isDropTargeted_ = false;
    bool isBuildLoading_ = false;
    bool hasGeneratedOnce_ = false;
    std::optional<TaskHandle<void>> buildTask_;
    std::optional<T4BuildResult> buildResult_;
    std::optional<DeliverySummary> lastDeliverySummary_;
    QList<TargetInstance> windowPickerInstances_;
    bool showFullPrompt_ = false;
    std::optional<QString> previewTextContent_;
    bool isRegenerating_ = false;
    double editorHeight_ = 160;
    bool appeared_ = false;
};

// Copies a file or folder into `folder` under "<8 random hex digits>_<name>"; the source itself
// when the copy fails.
QUrl copyFileToMaterialsCache(const QUrl& source, const QString& folder);

} // namespace ostrel
