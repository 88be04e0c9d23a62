// The agent providers' controls: the progress block under an agent's answer, the providers'
// marks, the identity row above an answer, the model pickers, the approval mode controls and the
// settings rows they sit in.

#include "Gallery.h"

#include "foundation/Loc.h"
#include "providers/AnswerModelSettingsViewModel.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "ui/answers/ProviderApprovalControls.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/answers/ProviderModelPickers.h"
#include "ui/answers/QuickAnswerProgressView.h"
#include "ui/settings/CodexAnswerModelSection.h"
#include "ui/settings/SettingsRows.h"

#include <QHBoxLayout>

#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

using Phase = QuickAnswerProgressPhase;
using Kind = QuickAnswerToolKind;
using Status = QuickAnswerToolStatus;

// A white card of `width` holding `content`, shown as its own window.
QWidget* card(Stage& stage, QWidget* content, int width) {
    auto* window = stage.own(new QWidget(nullptr, Qt::Window));
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window->setPalette(pal);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(content);
    layout->addStretch(1);
    window->setFixedWidth(width);
    window->show();
    window->adjustSize();
    return window;
}

QuickAnswerProgress busyRun(Stage& stage) {
    QuickAnswerProgress p = QuickAnswerProgress::start(QuickAnswerProviderID::codex, stage.clock().now());
    const QDateTime at = stage.clock().now();
    p.apply(QuickAnswerProgressEvent::phase(Phase::processing), at);
    p.apply(QuickAnswerProgressEvent::tool("read", Kind::read, Status::completed), at);
    p.apply(QuickAnswerProgressEvent::tool("grep", Kind::search, Status::failed), at);
    p.apply(QuickAnswerProgressEvent::tool("run", Kind::execute, Status::inProgress), at);
    p.apply(QuickAnswerProgressEvent::thinkingDelta("The failing test reads the config before it is written."), at);
    return p;
}

Shot progress(Stage& stage, QuickAnswerProgress p, bool hasAnswer, bool wasNotSent, double wait, bool open = false,
              bool thinking = false) {
    auto* view = new QuickAnswerProgressView(Loc::shared(), std::move(p), hasAnswer, wasNotSent);
    QWidget* window = card(stage, view, 420);
    view->setDetailsExpanded(open);
    view->setThinkingExpanded(thinking);
    stage.advance(wait);
    window->adjustSize();
    return Shot{window};
}

Shot marksAndIdentity(Stage& stage) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* marks = new QHBoxLayout;
    marks->setSpacing(12);
    for (auto provider : {QuickAnswerProviderID::ostrelBackend, QuickAnswerProviderID::codex,
                          QuickAnswerProviderID::claudeCode, QuickAnswerProviderID::cursor}) {
        marks->addWidget(new ProviderBrandMark(provider, 34, 9));
        marks->addWidget(new ProviderBrandMark(provider, 16, 4));
    }
    marks->addStretch(1);
    column->addLayout(marks);
    QuickAnswerAnswerAttribution attribution;
    attribution.selection = {QuickAnswerProviderID::claudeCode, QStringLiteral("opus"), QStringLiteral("Opus"),
                             QStringLiteral("high")};
    column->addWidget(new ProviderAnswerIdentityRow(Loc::shared(), attribution));
    return Shot{card(stage, content, 420)};
}

ModelPickerConfig pickerConfig(QuickAnswerModelMode mode) {
    ModelPickerConfig config;
    config.provider = QuickAnswerProviderID::codex;
    QuickAnswerModelOption big;
    big.id = QStringLiteral("gpt-5");
    big.displayName = QStringLiteral("GPT-5");
    big.supportedEfforts = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    big.effortIsOptional = true;
    big.summary = QStringLiteral("The strongest model for hard questions.");
    QuickAnswerModelOption small;
    small.id = QStringLiteral("gpt-5-mini");
    small.displayName = QStringLiteral("GPT-5 Mini");
    config.options = {big, small};
    config.selection = {QuickAnswerProviderID::codex, QStringLiteral("gpt-5"), QStringLiteral("GPT-5"),
                        QStringLiteral("high")};
    config.mode = mode;
    config.onSelect = [](const QuickAnswerModelSelection&) {};
    config.onUseAutomatic = [] {};
    return config;
}

Shot picker(Stage& stage, bool conversation, bool open, QuickAnswerModelMode mode) {
    ModelPickerButton* button =
        conversation
            ? static_cast<ModelPickerButton*>(new ProviderConversationModelPicker(Loc::shared(), pickerConfig(mode)))
            : new ProviderModelPicker(Loc::shared(), pickerConfig(mode));
    QWidget* window = card(stage, button, 360);
    stage.advance(0.1);
    if (!open) return Shot{window};
    button->setPresented(true);
    stage.advance(0.1);
    return Shot{window, button->popover()->window()};
}

Shot approval(Stage& stage, QuickAnswerProviderID provider, const QString& mode, bool open,
              QuickAnswerMCPStatus mcp = QuickAnswerMCPStatus::unknown()) {
    ApprovalControlsConfig config;
    config.provider = provider;
    config.selection = {mode};
    config.mcpStatus = std::move(mcp);
    config.onSelect = [](const QuickAnswerApprovalMode&) {};
    auto* menu = new ProviderApprovalModeMenu(Loc::shared(), config);
    QWidget* window = card(stage, menu, 380);
    stage.advance(0.1);
    if (!open) return Shot{window};
    menu->setPresented(true);
    stage.advance(0.1);
    return Shot{window, menu->popover()->window()};
}

Shot settingsRows(Stage& stage, int width) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new AdaptiveControlRow(Loc::shared().t(QStringLiteral("settings.codexNewConversationModel")),
                               Loc::shared().t(QStringLiteral("settings.codexNewConversationModelDesc")),
                               new ProviderModelPicker(Loc::shared(), pickerConfig(QuickAnswerModelMode::manual))));
    column->addWidget(new SectionDivider);
    auto* section = new SettingsSection(Loc::shared().t(QStringLiteral("settings.answerModel")),
                                        Loc::shared().t(QStringLiteral("settings.answerModelDesc")), nullptr, content);
    QWidget* window = card(stage, section, width);
    stage.advance(0.1);
    window->adjustSize();
    return Shot{window};
}

using Connection = ProviderConnectionState::Kind;

// The answer-model section once its first probes are over (no agent is reachable in the
// gallery), with each provider's state then set by `arrange`.
Shot answerModel(Stage& stage, const std::function<void(AnswerModelSettingsViewModel&)>& arrange) {
    auto* settings = new AnswerModelSettingsViewModel(UserDefaults::standard());
    auto* section = new CodexAnswerModelSection(*settings, Loc::shared());
    QWidget* window = card(stage, section, 640);
    settings->setParent(window);
    stage.advance(0.1);
    arrange(*settings);
    stage.advance(0.1);
    window->adjustSize();
    return Shot{window};
}

void makeConnected(ProviderAnswerModelViewModel& model, QList<QuickAnswerModelOption> options,
                   QuickAnswerModelSelection selection) {
    for (QuickAnswerModelOption& o : options) o.providerID = model.provider;
    model.catalog.set(QuickAnswerModelCatalog{model.provider, options});
    model.selection.set(std::move(selection));
    model.connection.set(ProviderConnectionState::of(Connection::connected));
}

const GalleryScenes providerControlsScenes{
    {"provider.answer-model-checking", "The answer-model settings while every provider is checked",
     [](Stage& stage) {
         return answerModel(stage, [](AnswerModelSettingsViewModel& settings) {
             for (ProviderAnswerModelViewModel* model : settings.providers())
                 model->connection.set(ProviderConnectionState::of(Connection::detecting));
         });
     }},
    {"provider.answer-model-codex-default", "Codex answers, with its model row; Claude Code not signed in",
     [](Stage& stage) {
         return answerModel(stage, [](AnswerModelSettingsViewModel& settings) {
             ProviderAnswerModelViewModel* codex = settings.viewModel(QuickAnswerProviderID::codex);
             makeConnected(*codex, pickerConfig(QuickAnswerModelMode::manual).options,
                           pickerConfig(QuickAnswerModelMode::manual).selection);
             codex->mode.set(QuickAnswerModelMode::manual);
             settings.setDefaultProvider(QuickAnswerProviderID::codex);
             if (auto* claude = settings.viewModel(QuickAnswerProviderID::claudeCode))
                 claude->connection.set(ProviderConnectionState::of(Connection::notSignedIn));
         });
     }},
    {"provider.answer-model-unavailable", "The default's stored model is gone, then its check failed",
     [](Stage& stage) {
         return answerModel(stage, [](AnswerModelSettingsViewModel& settings) {
             ProviderAnswerModelViewModel* codex = settings.viewModel(QuickAnswerProviderID::codex);
             makeConnected(
                 *codex, pickerConfig(QuickAnswerModelMode::manual).options,
                 {QuickAnswerProviderID::codex, QStringLiteral("gpt-4.1"), QStringLiteral("GPT-4.1"), std::nullopt});
             settings.setDefaultProvider(QuickAnswerProviderID::codex);
             codex->selectionNotice.set(Loc::shared().t(QStringLiteral("provider.model.fixedUnavailable")));
             codex->connection.set(ProviderConnectionState::failed(QStringLiteral("timeout")));
             if (auto* claude = settings.viewModel(QuickAnswerProviderID::claudeCode))
                 claude->connection.set(ProviderConnectionState::of(Connection::noCompatibleModels));
         });
     }},
    {"provider.answer-model-switched-off", "Claude Code is the stored default but switched off",
     [](Stage& stage) {
         UserDefaults::standard().setBool(QuickAnswerProviderChoice::claudeCodeEnabledKey, false);
         UserDefaults::standard().setArray(QStringLiteral("settings.quickAnswer.answerProviders"),
                                           QVariantList{QStringLiteral("claude_code")});
         return answerModel(stage, [](AnswerModelSettingsViewModel& settings) {
             settings.viewModel(QuickAnswerProviderID::codex)
                 ->connection.set(ProviderConnectionState::of(Connection::notInstalled));
         });
     }},
    {"provider.settings-row-wide", "A settings section with a row whose control sits beside its texts",
     [](Stage& stage) { return settingsRows(stage, 620); }},
    {"provider.settings-row-narrow", "The same row too narrow: the control moves below",
     [](Stage& stage) { return settingsRows(stage, 320); }},
    {"provider.approval-menu-unrestricted", "The approval capsule of an unrestricted agent",
     [](Stage& stage) { return approval(stage, QuickAnswerProviderID::codex, QStringLiteral("full"), false); }},
    {"provider.approval-popover-codex", "Codex's approval modes and capabilities",
     [](Stage& stage) { return approval(stage, QuickAnswerProviderID::codex, QStringLiteral("ask"), true); }},
    {"provider.approval-popover-claude", "Claude Code's modes, one not usable yet, and its MCP servers",
     [](Stage& stage) {
         return approval(stage, QuickAnswerProviderID::claudeCode, QStringLiteral("claude_code:default"), true,
                         QuickAnswerMCPStatus::withServers({{QStringLiteral("files"), QStringLiteral("connected")},
                                                            {QStringLiteral("web"), QStringLiteral("pending")}}));
     }},
    {"provider.model-picker-conversation", "The conversation's model picker",
     [](Stage& stage) { return picker(stage, true, false, QuickAnswerModelMode::manual); }},
    {"provider.model-picker-popover", "The model popover, a fixed model and effort marked",
     [](Stage& stage) { return picker(stage, true, true, QuickAnswerModelMode::manual); }},
    {"provider.model-picker-settings-automatic", "The settings picker in automatic mode, open",
     [](Stage& stage) { return picker(stage, false, true, QuickAnswerModelMode::automatic); }},
    {"provider.marks", "Every provider's mark at two sizes, and an answer's identity row", marksAndIdentity},
    {"provider.progress-live", "An agent answer working, tools in use",
     [](Stage& stage) { return progress(stage, busyRun(stage), false, false, 7); }},
    {"provider.progress-activity", "The activity panel open with the thinking text",
     [](Stage& stage) { return progress(stage, busyRun(stage), true, false, 12, true, true); }},
    {"provider.progress-stalled", "No progress for 45 seconds",
     [](Stage& stage) { return progress(stage, busyRun(stage), true, false, 46); }},
    {"provider.progress-approval", "Waiting for the user's approval",
     [](Stage& stage) {
         QuickAnswerProgress p = busyRun(stage);
         p.waitingForApproval = true;
         return progress(stage, p, true, false, 3);
     }},
    {"provider.progress-failed", "A failed run with its message",
     [](Stage& stage) {
         QuickAnswerProgress p = busyRun(stage);
         p.outcome = QuickAnswerProgressOutcome::failed;
         p.finishedAt = p.startedAt.addSecs(9);
         p.failureMessage = QStringLiteral("The agent exited unexpectedly.");
         return progress(stage, p, true, false, 0, true);
     }},
    {"provider.progress-not-sent", "A turn that failed before it was sent",
     [](Stage& stage) {
         QuickAnswerProgress p = QuickAnswerProgress::start(QuickAnswerProviderID::claudeCode, stage.clock().now());
         p.outcome = QuickAnswerProgressOutcome::failed;
         return progress(stage, p, false, true, 0);
     }},
    {"provider.progress-completed", "A completed run",
     [](Stage& stage) {
         QuickAnswerProgress p = busyRun(stage);
         p.outcome = QuickAnswerProgressOutcome::completed;
         p.finishedAt = p.startedAt.addSecs(23);
         return progress(stage, p, true, false, 0);
     }},
};

} // namespace
} // namespace ostrel::gallery
