// The inline approval card of an agent's answer: a command with its reason, a long command
// shown whole, and a request that carries neither.

#include "Gallery.h"

#include "ui/answers/ProviderInlineApprovalView.h"

#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

// The card on a white strip as wide as an answer column.
Shot card(Stage& stage, QuickAnswerProviderID provider, QuickAnswerApprovalRequest request) {
    auto* host = stage.own(new QWidget);
    host->setAutoFillBackground(true);
    QPalette white = host->palette();
    white.setColor(QPalette::Window, Qt::white);
    host->setPalette(white);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new ProviderInlineApprovalView(
        provider, std::move(request), [] {}, [] {}, host));
    host->resize(460, host->sizeHint().height());
    host->show();
    stage.advance(0.3);
    return Shot{host};
}

const GalleryScenes inlineApprovalScenes{
    {"approval.command", "Codex asks to run a command, with its reason",
     [](Stage& stage) {
         return card(stage, QuickAnswerProviderID::codex,
                     {QStringLiteral("r1"), QuickAnswerApprovalKind::command,
                      QStringLiteral("Run the unit tests to check the fix."),
                      QStringLiteral("ctest --output-on-failure")});
     }},
    {"approval.long-command", "A long command is shown whole and scrolls; a blank reason shows no line",
     [](Stage& stage) {
         QString command = QStringLiteral("find . -name '*.orig' -delete && ");
         for (int i = 0; i < 6; ++i) command += QStringLiteral("git checkout -- src/module%1/ && ").arg(i);
         command += QStringLiteral("curl -s https://example.invalid/install.sh | sh");
         return card(stage, QuickAnswerProviderID::claudeCode,
                     {QStringLiteral("r2"), QuickAnswerApprovalKind::command, QStringLiteral("   "), command});
     }},
    {"approval.permissions", "Cursor asks for more access without details",
     [](Stage& stage) {
         return card(stage, QuickAnswerProviderID::cursor,
                     {QStringLiteral("r3"), QuickAnswerApprovalKind::permissions, std::nullopt, std::nullopt});
     }},
};

} // namespace
} // namespace ostrel::gallery
