#include "promptbuilder/PromptPanelState.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "history/HistoryStore.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "promptbuilder/DeliveryCoordinator.h"
#include "promptbuilder/PromptFilePresets.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace ostrel {

namespace {

const QString kSpace = QStringLiteral(" ");

QString replacingAll(QString text, const QString& marker, const QString& value) { return text.replace(marker, value); }

// Copies a folder with its contents; false on the first failure. Each folder of the copy is made
// before anything goes in it, never through a link.
bool copyRecursively(const QString& from, const QString& to) {
    if (!QFileInfo(from).isDir()) return QFile::copy(from, to);
    if (!AppPaths::ensureDirectory(to, 0700)) return false;
    const QDir source(from);
    for (const QFileInfo& entry :
         source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink()) continue; // a link could lead out of the chosen folder
        if (!copyRecursively(entry.filePath(), to + QLatin1Char('/') + entry.fileName())) return false;
    }
    return true;
}

} // namespace

PromptPanelState::PromptPanelState(QString promptText, QList<PromptMaterial> initialMaterials, QUuid itemId,
                                   std::function<void()> onClose, Dependencies dependencies, QObject* parent)
    : ObservableObject(parent), promptText_(std::move(promptText)), initialMaterials_(std::move(initialMaterials)),
      itemId_(itemId), onClose_(std::move(onClose)), deps_(std::move(dependencies)) {
    if (!deps_.adapterFor)
        deps_.adapterFor = [](const PromptTarget& t) -> DeliveryAdapter& {
            return DeliveryCoordinator::shared().adapter(t);
        };
    if (!deps_.openURL) deps_.openURL = [](const QUrl& url) { Platform::shared().workspace().openURL(url); };
    if (deps_.materialsCacheFolder.isEmpty())
        deps_.materialsCacheFolder = AppPaths::shared().caches() + QStringLiteral("/materials");
    materials_ = initialMaterials_;
    hasGeneratedOnce_ = !initialMaterials_.isEmpty();
    selectedTarget_ = initialTarget();
    NamespaceCoordinator& coordinator = deps_.coordinator ? *deps_.coordinator : NamespaceCoordinator::shared();
    if (const auto& context = coordinator.currentContext.get()) openedIn_ = context->ns();
}

PromptPanelState::~PromptPanelState() = default;

UserDefaults& PromptPanelState::defaults() const { return deps_.defaults ? *deps_.defaults : UserDefaults::standard(); }

Clock& PromptPanelState::clock() const { return deps_.clock ? *deps_.clock : Clock::shared(); }

// ---- start-up and close ----------------------------------------------------------------------

PromptTarget PromptPanelState::initialTarget() const { return PromptTarget::startingTarget(defaults()); }

void PromptPanelState::prepareOnAppear() {
    if (appeared_) return;
    appeared_ = true;
    text_ = promptText_;
    if (!initialMaterials_.isEmpty()) materials_ = initialMaterials_;
    isOptimize_ = PromptTarget::isOptimized(defaults(), selectedTarget_.label);
    emitChanged();
    restoreTargetWindow(selectedTarget_);
}

bool PromptPanelState::hasTargetWindow(const PromptTarget& target) {
    return target.adapterType == AdapterType::browser || target.adapterType == AdapterType::claudeCode ||
           target.adapterType == AdapterType::codexTerminal;
}

void PromptPanelState::restoreTargetWindow(const PromptTarget& target) {
    if (!hasTargetWindow(target)) return;
    const std::optional<QString> saved = PromptTarget::rememberedWindow(defaults(), target.label);
    if (!saved) return;
    QPointer<PromptPanelState> self(this);
    const quint64 generation = instanceGeneration_;
    DeliveryAdapter* adapter = &deps_.adapterFor(target);
    spawn([self, adapter, target, savedName = *saved, generation](CancellationToken) -> QCoro::Task<void> {
        auto listing = adapter->availableInstances(target);
        const QList<TargetInstance> instances = co_await std::move(listing);
        // A listing that comes back after the user moved on must not override the choice.
        if (!self || self->selectedTarget_.label != target.label || self->instanceGeneration_ != generation) co_return;
        const TargetInstance* picked = nullptr;
        for (const TargetInstance& instance : instances)
            if (instance.displayName == savedName) {
                picked = &instance;
                break;
            }
        if (!picked) {
            const QString prefix = graphemePrefix(savedName, 20);
            for (const TargetInstance& instance : instances)
                if (instance.displayName.contains(prefix)) {
                    picked = &instance;
                    break;
                }
        }
        if (!picked) co_return;
        self->selectedTargetInstance_ = *picked;
        ++self->instanceGeneration_;
        self->emitChanged();
    });
}

HistoryStore* PromptPanelState::currentHistoryStore() const {
    if (!openedIn_) return nullptr;
    NamespaceCoordinator& coordinator = deps_.coordinator ? *deps_.coordinator : NamespaceCoordinator::shared();
    const auto& context = coordinator.currentContext.get();
    if (!context || context->ns() != openedIn_) return nullptr;
    return dynamic_cast<HistoryStore*>(context->history().get());
}

void PromptPanelState::closePanel(bool writeText) {
    if (buildTask_) buildTask_->cancel();
    if (HistoryStore* store = currentHistoryStore()) store->savePromptMaterials(itemId_, materials_);
    if (writeText)
        if (HistoryStore* store = currentHistoryStore()) store->updateText(itemId_, text_, std::nullopt);
    if (onClose_) onClose_();
}

// ---- edits ---------------------------------------------------------------------------------------

void PromptPanelState::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    contentEdited();
    emitChanged();
}

void PromptPanelState::setDropTargeted(bool targeted) {
    if (targeted == isDropTargeted_) return;
    isDropTargeted_ = targeted;
    emitChanged();
}

void PromptPanelState::setEditorHeight(double height) {
    const double next = std::max(height, minEditorHeight);
    if (next == editorHeight_) return;
    editorHeight_ = next;
    emitChanged();
}

void PromptPanelState::setPreviewTextContent(std::optional<QString> content) {
    if (content == previewTextContent_) return;
    previewTextContent_ = std::move(content);
    emitChanged();
}

void PromptPanelState::showToast(const QString& message, bool autoDismiss) {
    toast_ = message;
    emitChanged();
    if (!autoDismiss) return;
    clock().after(std::chrono::milliseconds(toastMilliseconds), this, [this, message] {
        // A newer toast keeps its own full time.
        if (toast_ != message) return;
        toast_.clear();
        emitChanged();
    });
}

// ---- file intake -----------------------------------------------------------------------------------

void PromptPanelState::appendReference(const QString& reference) {
    const QString separator = text_.isEmpty() || text_.endsWith(QLatin1Char(' ')) ? QString() : kSpace;
    text_ = text_ + separator + reference + kSpace;
    contentEdited();
    emitChanged();
}

void PromptPanelState::addFiles(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        const QString name = QFileInfo(path).fileName();
        if (name.isEmpty()) continue;
        bool taken = false;
        for (const PromptMaterial& m : materials_) taken = taken || m.name == name;
        if (taken) continue;
        const QUrl cached = copyFileToMaterialsCache(url, deps_.materialsCacheFolder);
        const QString extension = QFileInfo(path).suffix().toLower();
        const MaterialPreset kind = materialPreset(extension, url);
        PromptMaterial material;
        material.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        material.emoji = kind.emoji;
        material.name = name;
        material.strategy = kind.strategy;
        material.strategies = kind.strategies;
        material.fileMeta = kind.fileMeta;
        material.cardGradient = PromptMaterial::cardGradientForExtension(extension);
        material.fileURL = cached;
        material.sourceType = QStringLiteral("file");
        material.contextLabel = QStringLiteral("File");
        materials_.append(material);
        appendReference(QLatin1Char('[') + name + QLatin1Char(']'));
    }
    emitChanged();
}

void PromptPanelState::addURL(const QUrl& url) {
    const QString absolute = url.toString(QUrl::FullyEncoded);
    const QString name = url.host().isEmpty() ? absolute : url.host();
    for (const PromptMaterial& m : materials_)
        if (m.name == name) return;
    PromptMaterial material;
    material.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    material.emoji = QStringLiteral("🔗");
    material.name = name;
    material.strategy = T4Strategy::fullDocument;
    material.strategies = {T4Strategy::fullDocument, T4Strategy::summaryOnly};
    material.fileMeta = absolute;
    material.cardGradient = PromptMaterial::cardGradientForExtension(u"url");
    material.sourceType = QStringLiteral("url");
    material.openURL = absolute;
    material.contextLabel = QStringLiteral("File");
    materials_.append(material);
    appendReference(QLatin1Char('[') + name + QLatin1Char(']'));
}

// ---- material list and menus ---------------------------------------------------------------------

void PromptPanelState::insertReference(const PromptMaterial& material) {
    appendReference(QLatin1Char('[') + material.name + QLatin1Char(']'));
}

void PromptPanelState::removeMaterial(const PromptMaterial& material) {
    materials_.removeIf([&](const PromptMaterial& m) { return m.id == material.id; });
    QString text = text_;
    text.replace(QLatin1Char('[') + material.name + QLatin1Char(']'), QString());
    // The exact chips of its selections first: an excerpt holding a double quote escapes the
    // pattern below.
    if (material.selectedTextFull)
        for (const QString& selection : *material.selectedTextFull)
            text.replace(selectedTextChip(material.name, selection), QString());
    const QRegularExpression chips(QStringLiteral("\\[") + QRegularExpression::escape(material.name) +
                                   QStringLiteral(": \"[^\"]*\"\\]"));
    if (chips.isValid()) text.replace(chips, QString());
    while (text.contains(QStringLiteral("  "))) text.replace(QStringLiteral("  "), kSpace);
    // Line breaks at the ends stay; every other kind of space goes.
    auto isTrimmed = [](QChar c) { return c != QLatin1Char('\n') && c != QLatin1Char('\r') && c.isSpace(); };
    qsizetype start = 0, end = text.size();
    while (start < end && isTrimmed(text.at(start))) ++start;
    while (end > start && isTrimmed(text.at(end - 1))) --end;
    text_ = text.mid(start, end - start);
    contentEdited();
    emitChanged();
}

void PromptPanelState::openMaterial(const PromptMaterial& material) {
    const Loc& loc = Loc::shared();
    if (material.openURL) {
        const QUrl url(*material.openURL, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only web links: a stored or pasted text must not start other programs.
        if (url.isValid() && (scheme == u"http" || scheme == u"https")) {
            deps_.openURL(url);
            return;
        }
    }
    if (material.fileURL) {
        const QString path = material.fileURL->toLocalFile();
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            deps_.openURL(QUrl::fromLocalFile(path));
        } else {
            showToast(replacingAll(loc.t(QStringLiteral("widget.fileNotFound")), QStringLiteral("%@"), material.name),
                      true);
        }
        return;
    }
    showToast(loc.t(QStringLiteral("widget.cannotOpenMaterial")), true);
}

void PromptPanelState::setStrategy(T4Strategy strategy, int materialIndex) {
    if (materialIndex < 0 || materialIndex >= materials_.size()) return;
    if (materials_[materialIndex].strategy == strategy) return;
    materials_[materialIndex].strategy = strategy;
    contentEdited();
    emitChanged();
}

QString PromptPanelState::selectedTextChip(const QString& name, const QString& selection) {
    QString excerpt = graphemePrefix(selection, 15);
    excerpt.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (graphemeCount(selection) > 15) excerpt += QStringLiteral("...");
    return QLatin1Char('[') + name + QStringLiteral(": \"") + excerpt + QStringLiteral("\"]");
}

int PromptPanelState::selectionLineCount(const QString& selection) {
    QString normal = selection;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return int(normal.count(QLatin1Char('\n'))) + 1;
}

QString PromptPanelState::selectionRowQuote(const QString& selection) {
    QString quote = graphemePrefix(selection, 20);
    quote.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (graphemeCount(selection) > 20) quote += QStringLiteral("...");
    return QLatin1Char('"') + quote + QLatin1Char('"');
}

void PromptPanelState::insertSelectedTextChip(const PromptMaterial& material, int selectionIndex) {
    if (!material.selectedTextFull || selectionIndex < 0 || selectionIndex >= material.selectedTextFull->size()) return;
    appendReference(selectedTextChip(material.name, material.selectedTextFull->at(selectionIndex)));
}

void PromptPanelState::excludeSelectedText(int materialIndex, int selectionIndex) {
    if (materialIndex < 0 || materialIndex >= materials_.size()) return;
    PromptMaterial& material = materials_[materialIndex];
    if (!material.selectedTextFull || selectionIndex < 0 || selectionIndex >= material.selectedTextFull->size()) return;
    material.selectedTextFull->removeAt(selectionIndex);
    if (material.selectedTextFull->isEmpty()) {
        material.selectedTextFull.reset();
        material.ctx.reset();
    }
    contentEdited();
    emitChanged();
}

void PromptPanelState::showSelectedTextPreview(const QString& selection, const PromptMaterial& material) {
    setPreviewTextContent(QStringLiteral("— ") + material.name + QStringLiteral(" —\n\n") + selection);
}

// ---- target picker and action bar ------------------------------------------------------------------

void PromptPanelState::selectTarget(const PromptTarget& target) {
    selectedTarget_ = target;
    selectedTargetInstance_.reset();
    ++instanceGeneration_;
    ++targetGeneration_;
    restoreTargetWindow(target);
    isOptimize_ = PromptTarget::isOptimized(defaults(), target.label);
    defaults().setString(PromptTarget::lastSelectedTargetKey(), target.label);
    emitChanged();
}

std::pair<TargetStatusLevel, QString> PromptPanelState::targetStatus() const {
    if ((selectedTarget_.adapterType == AdapterType::claudeCode ||
         selectedTarget_.adapterType == AdapterType::codexTerminal) &&
        !selectedTargetInstance_)
        return {TargetStatusLevel::windowNeeded, QStringLiteral("Select window")};
    return selectedTarget_.extensionStatus();
}

QString PromptPanelState::targetMenuTitle(const PromptTarget& target) const {
    return target.label + (PromptTarget::isOptimized(defaults(), target.label) ? QStringLiteral(" ⚡") : QString());
}

QString PromptPanelState::targetMenuLabelText() const {
    return selectedTarget_.label + (isOptimize_ ? QStringLiteral(" ⚡") : QString());
}

QString PromptPanelState::targetWindowChipText() const {
    if (!selectedTargetInstance_) return {};
    const QString& name = selectedTargetInstance_->displayName;
    if (graphemeCount(name) <= 20) return name;
    return graphemePrefix(name, 20) + QStringLiteral("…");
}

QString PromptPanelState::targetWindowChipTooltip() const {
    const QString kind = selectedTarget_.mode == TargetMode::web ? QStringLiteral("tab") : QStringLiteral("window");
    return (selectedTargetInstance_ ? QStringLiteral("Change target ") : QStringLiteral("Select target ")) + kind;
}

QString PromptPanelState::actionButtonTitle() const {
    const bool copies =
        selectedTarget_.mode == TargetMode::desktop && selectedTarget_.deliveryMode == DeliveryMode::clipboard;
    QString key;
    if (isBuildLoading_)
        key = isOptimize_ ? QStringLiteral("widget.building") : QStringLiteral("widget.sending");
    else if (isOptimize_)
        key = QStringLiteral("widget.generatePrompt");
    else
        key = copies ? QStringLiteral("widget.copyPrompt") : QStringLiteral("widget.sendPrompt");
    return Loc::shared().t(key);
}

QString PromptPanelState::actionButtonIcon() const {
    if (isOptimize_) return QStringLiteral("arrow.right");
    const bool copies =
        selectedTarget_.mode == TargetMode::desktop && selectedTarget_.deliveryMode == DeliveryMode::clipboard;
    return copies ? QStringLiteral("doc.on.doc") : QStringLiteral("paperplane.fill");
}

void PromptPanelState::chooseTargetInstance(const TargetInstance& instance) {
    selectedTargetInstance_ = instance;
    ++instanceGeneration_;
    defaults().setString(PromptTarget::targetWindowKey(selectedTarget_.label), instance.displayName);
    showWindowPicker_ = false;
    showToast(replacingAll(Loc::shared().t(QStringLiteral("widget.targetSelected")), QStringLiteral("%@"),
                           instance.displayName),
              true);
}

void PromptPanelState::sendPrompt() {
    if (actionEnabled() && onSendPrompt) onSendPrompt();
}

void PromptPanelState::regenerate() {
    if (regenerateEnabled() && onRegenerate) onRegenerate();
}

void PromptPanelState::openWindowPicker() {
    if (onOpenWindowPicker) onOpenWindowPicker();
}

void PromptPanelState::openAddFilesPanel() {
    if (!chooseFiles) return;
    const std::optional<QList<QUrl>> chosen = chooseFiles();
    if (chosen) addFiles(*chosen);
}

void PromptPanelState::setBuildResult(std::optional<T4BuildResult> result) {
    buildResult_ = std::move(result);
    emitChanged();
}

void PromptPanelState::setStep(int step) {
    if (step == step_) return;
    step_ = step;
    emitChanged();
}

void PromptPanelState::setHasGeneratedOnce() {
    if (hasGeneratedOnce_) return;
    hasGeneratedOnce_ = true;
    emitChanged();
}

void PromptPanelState::setShowExtensionHint(bool show) {
    if (show == showExtensionHint_) return;
    showExtensionHint_ = show;
    emitChanged();
}

void PromptPanelState::setShowFullPrompt(bool show) {
    if (show == showFullPrompt_) return;
    showFullPrompt_ = show;
    emitChanged();
}

void PromptPanelState::presentWindowPicker(QList<TargetInstance> instances) {
    windowPickerInstances_ = std::move(instances);
    showWindowPicker_ = true;
    emitChanged();
}

void PromptPanelState::dismissWindowPicker() {
    if (!showWindowPicker_) return;
    showWindowPicker_ = false;
    emitChanged();
}

void PromptPanelState::replaceContent(const QString& text, QList<PromptMaterial> materials) {
    text_ = text;
    materials_ = std::move(materials);
    hasGeneratedOnce_ = true;
    contentEdited();
    emitChanged();
}

void PromptPanelState::discardBuildResult() {
    step_ = 1;
    isBuildLoading_ = false;
    buildResult_.reset();
    emitChanged();
}

void PromptPanelState::selectResultTarget(const PromptTarget& target) {
    selectedTarget_ = target;
    isOptimize_ = PromptTarget::isOptimized(defaults(), target.label);
    defaults().setString(PromptTarget::lastSelectedTargetKey(), target.label);
    emitChanged();
}

std::pair<QString, QString> PromptPanelState::windowPickerEmptyTexts() const {
    const Loc& loc = Loc::shared();
    auto app = [&](const QString& name) {
        return std::make_pair(replacingAll(loc.t(QStringLiteral("widget.noWindowsFound")), QStringLiteral("%@"), name),
                              replacingAll(loc.t(QStringLiteral("widget.openAppHint")), QStringLiteral("%@"), name));
    };
    switch (selectedTarget_.adapterType) {
    case AdapterType::browser:
        return {loc.t(QStringLiteral("widget.noTabsFound")), loc.t(QStringLiteral("widget.openTabHint"))};
    case AdapterType::codexTerminal:
        return app(QStringLiteral("Codex"));
    case AdapterType::claudeCode:
        return app(QStringLiteral("Claude Code"));
    default:
        return {loc.t(QStringLiteral("widget.noDesktopWindows")), loc.t(QStringLiteral("widget.openDesktopHint"))};
    }
}

void PromptPanelState::cancelBuild() {
    if (buildTask_) buildTask_->cancel();
    buildResult_.reset();
    step_ = 1;
    emitChanged();
}

void PromptPanelState::setBuildLoading(bool loading) {
    if (loading == isBuildLoading_) return;
    isBuildLoading_ = loading;
    emitChanged();
}

void PromptPanelState::setRegenerating(bool regenerating) {
    if (regenerating == isRegenerating_) return;
    isRegenerating_ = regenerating;
    emitChanged();
}

// ---- files -------------------------------------------------------------------------------------------

QUrl copyFileToMaterialsCache(const QUrl& source, const QString& folder) {
    if (!ensureStoreFolder(folder, QStringLiteral("materials"))) return source;
    const QString path = source.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    if (path.isEmpty() || name.isEmpty()) return source;
    const QString destination = folder + QLatin1Char('/') +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8) +
                                QLatin1Char('_') + name;
    if (QFileInfo(destination).isDir())
        QDir(destination).removeRecursively();
    else
        QFile::remove(destination);
    if (!QFileInfo::exists(path) || !copyRecursively(path, destination)) return source;
    return QUrl::fromLocalFile(destination);
}

} // namespace ostrel
