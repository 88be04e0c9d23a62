// The island at the top of the screen in its main states: the recording rows of a dictation
// and a Quick Answer turn, processing, the terminal rows, and its three expansions (attachments
// with the pager, the kept result and the row once it went in, the destination menu with
// conversations in several states).

#include "Gallery.h"

#include "foundation/Loc.h"
#include "ui/island/NotchIslandState.h"
#include "ui/island/NotchIslandViews.h"

namespace ostrel::gallery {
namespace {

const NotchIslandScreenMetrics screen{CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 0, std::nullopt, std::nullopt};

NotchIslandDestinationControl destination(QuickAnswerDestinationLabel::Kind kind, bool frozen = false) {
    NotchIslandDestinationControl c;
    c.label = {kind, QuickAnswerProviderID::codex, QStringLiteral("Refactor the parser")};
    c.mode = frozen ? NotchIslandDestinationControl::Mode::frozen : NotchIslandDestinationControl::Mode::selectable;
    if (!frozen) c.shortcutLabel = QStringLiteral("Left Ctrl");
    return c;
}

Shot island(Stage& stage, NotchIslandState state) {
    const NotchIslandLayout layout = NotchIslandLayout::make(state, screen);
    auto* window = stage.own(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint));
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setGeometry(int(layout.frame.minX()), int(layout.frame.minY()), int(layout.frame.width()),
                        int(layout.frame.height()));
    auto* view = new NotchIslandView(window);
    view->setContent(state, layout);
    QList<float> levels;
    for (int i = 0; i < 13; ++i) levels << float((i * 5) % 9) / 9.0f;
    view->setWaveformLevels(levels);
    window->show();
    stage.advance(0.5);
    return Shot{window};
}

NotchIslandState recording(NotchIslandAccent accent, NotchIslandRecordingRow row) { return {accent, row, {}, true}; }

NotchIslandTerminalRow terminal(const char* symbol, const QString& text, NotchIslandTerminalRow::Style style,
                                bool rail) {
    return {QString::fromLatin1(symbol), text, text, style, rail, 1.0};
}

QuickAnswerDestinationEntry entry(const char* id, const char* title, QuickAnswerProviderID provider,
                                  QuickAnswerDestinationAvailability availability, bool external = false) {
    QuickAnswerDestinationEntry e;
    e.conversationGroupID = QString::fromLatin1(id);
    e.title = QString::fromUtf8(title);
    e.providerID = provider;
    e.workspacePath = QStringLiteral("~/src/ostrel");
    e.lastActivity = QDateTime::currentDateTimeUtc().addSecs(-3600);
    e.availability = availability;
    if (external) e.externalSession = QuickAnswerExternalSession{};
    return e;
}

const GalleryScenes islandScenes{
    {"island.dictation-recording", "Dictation recording: level bars and the close control",
     [](Stage& stage) { return island(stage, recording(NotchIslandAccent::dictaline, {})); }},
    {"island.dictation-attachments", "Dictation recording with three attachments",
     [](Stage& stage) {
         return island(stage, recording(NotchIslandAccent::dictaline, {3, {}, {}, {}}));
     }},
    {"island.hint", "A validation hint in place of the bars",
     [](Stage& stage) {
         return island(stage, recording(NotchIslandAccent::dictaline,
                                        {0, {}, QStringLiteral("Image too large, it will be skipped"), {}}));
     }},
    {"island.quick-answer-recording", "Quick Answer recording: countdown, divider, destination button",
     [](Stage& stage) {
         return island(stage, recording(NotchIslandAccent::quickAnswer,
                                        {2, 5, {}, destination(QuickAnswerDestinationLabel::Kind::existing)}));
     }},
    {"island.quick-answer-automatic", "Quick Answer recording with the automatic destination",
     [](Stage& stage) {
         return island(stage, recording(NotchIslandAccent::quickAnswer,
                                        {0, {}, {}, destination(QuickAnswerDestinationLabel::Kind::automatic)}));
     }},
    {"island.transcribing", "Quick Answer transcribing: indeterminate rail, frozen destination",
     [](Stage& stage) {
         const QString text = Loc::shared().t(QStringLiteral("island.transcribing"));
         return island(stage,
                       {NotchIslandAccent::quickAnswer,
                        NotchIslandProcessingRow{{},
                                                 text,
                                                 text,
                                                 0,
                                                 true,
                                                 false,
                                                 destination(QuickAnswerDestinationLabel::Kind::newConversation, true)},
                        {},
                        true});
     }},
    {"island.processing", "Dictation processing at 60 %",
     [](Stage& stage) {
         return island(stage, {NotchIslandAccent::dictaline,
                               NotchIslandProcessingRow{
                                   {}, QStringLiteral("TextEdit"), QStringLiteral("TextEdit"), 0.6, false, false, {}},
                               {},
                               true});
     }},
    {"island.delivered", "Delivered: the green terminal row",
     [](Stage& stage) {
         return island(stage, {NotchIslandAccent::dictaline,
                               terminal("checkmark.circle.fill", QStringLiteral("Delivered to TextEdit"),
                                        NotchIslandTerminalRow::Style::success, true),
                               {},
                               false});
     }},
    {"island.cancelled", "Cancelled: the neutral terminal row",
     [](Stage& stage) {
         return island(stage, {NotchIslandAccent::dictaline,
                               terminal("xmark.circle", Loc::shared().t(QStringLiteral("widget.dictalineCancelled")),
                                        NotchIslandTerminalRow::Style::neutral, false),
                               {},
                               false});
     }},
    {"island.retained-result", "The kept result with Copy and Deliver again",
     [](Stage& stage) {
         NotchIslandRetainedResultPanel panel;
         panel.title = Loc::shared().t(QStringLiteral("island.retained.title"));
         panel.text = QStringLiteral("Let's move the review to Thursday afternoon and invite the design team as "
                                     "well, so that everyone sees the new onboarding flow before it ships.");
         panel.exportDraft = panel.text;
         panel.materialSummary = QStringLiteral("2 attachment(s)");
         panel.actionToken = DictalineActionToken{DictalineTurnID{QStringLiteral("s"), 1}, 1};
         panel.canRedeliver = true;
         panel.lineCount = 6;
         const QString ready = Loc::shared().t(QStringLiteral("widget.dictalineResultReady"));
         return island(stage, {NotchIslandAccent::dictaline,
                               terminal("doc.badge.checkmark", ready, NotchIslandTerminalRow::Style::info, true), panel,
                               true});
     }},
    {"island.kept-result-delivered", "After Deliver again: the card gone, the row names where the kept text went",
     [](Stage& stage) {
         const QString text =
             Loc::fill(Loc::shared().t(QStringLiteral("widget.dictalineDelivered")), {QStringLiteral("Notes")});
         return island(stage, {NotchIslandAccent::dictaline,
                               terminal("checkmark.circle.fill", text, NotchIslandTerminalRow::Style::success, true),
                               {},
                               false});
     }},
    {"island.attachments", "The attachments, page 2 of 3",
     [](Stage& stage) {
         NotchIslandAttachmentsPanel panel;
         panel.title = QStringLiteral("Attachments · 14");
         for (int i = 0; i < 6; ++i)
             panel.items << NotchIslandAttachmentItem{
                 QString::number(i), i % 2 ? "text.quote" : "photo", QStringLiteral("Material %1").arg(i + 7),
                 i % 2 ? std::optional<QString>("Notes") : std::optional<QString>("Screenshot")};
         panel.pageIndex = 1;
         panel.pageCount = 3;
         panel.totalCount = 14;
         panel.rangeLabel = QStringLiteral("7–12 / 14");
         NotchIslandState state = recording(NotchIslandAccent::dictaline, {14, {}, {}, {}});
         state.expansion = panel;
         return island(stage, state);
     }},
    {"island.destination-menu", "The destination menu: automatic, new conversations, sessions in several states",
     [](Stage& stage) {
         using A = QuickAnswerDestinationAvailability;
         NotchIslandDestinationPanel panel;
         panel.newConversationProviders = {QuickAnswerProviderID::codex, QuickAnswerProviderID::claudeCode};
         panel.page.entries = {
             entry("g1", "Refactor the parser", QuickAnswerProviderID::codex, A::liveIdle),
             entry("g2", "Fix the flaky upload test", QuickAnswerProviderID::claudeCode, A::resumable),
             entry("g3", "Release notes", QuickAnswerProviderID::codex, A::busy, true),
             entry("g4", "Old spike", QuickAnswerProviderID::cursor, A::notResumable)};
         panel.page.totalCount = 4;
         panel.page.pageSize = 4;
         panel.matchingCount = 4;
         panel.committed = QuickAnswerDestination::automatic();
         panel.highlighted = QuickAnswerDestination::existing(QStringLiteral("g1"), QuickAnswerProviderID::codex);
         panel.confirmHint = QStringLiteral("Left Ctrl confirms the highlighted item");
         panel.directoryStatus = Loc::shared().t(QStringLiteral("island.directoryLocal"));
         NotchIslandState state = recording(NotchIslandAccent::quickAnswer,
                                            {0, {}, {}, destination(QuickAnswerDestinationLabel::Kind::automatic)});
         std::get<NotchIslandRecordingRow>(state.row).destination->isMenuOpen = true;
         state.expansion = panel;
         return island(stage, state);
     }},
};

} // namespace
} // namespace ostrel::gallery
