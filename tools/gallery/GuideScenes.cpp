// The getting-started guide's pieces: the keyboard panel with the default hotkeys marked, then
// confirmed, and a hotkey that marks no key; the key tiles, the prompt bubble and notices; the
// section card with permission rows and the row of step pills.

#include "Gallery.h"

#include "ui/onboarding/GuideCards.h"
#include "ui/onboarding/GuideKeyboardHero.h"
#include "ui/onboarding/GuideTiles.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

Shot hero(Stage& stage, const QString& transcript, const QString& screenshot, bool transcriptConfirmed,
          bool screenshotConfirmed) {
    auto* view = stage.own(new GuideKeyboardHero(transcript, screenshot, transcriptConfirmed, screenshotConfirmed));
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->resize(728, 330);
    view->show();
    stage.advance(0.1);
    return Shot{view};
}

const GalleryScenes guideScenes{
    {"guide-keyboard.targets", "Right Ctrl and right Alt marked, neither pressed yet",
     [](Stage& stage) { return hero(stage, QStringLiteral("R\u2303"), QStringLiteral("R\u2325"), false, false); }},
    {"guide-keyboard.confirmed", "Both hotkeys seen: their keys are solid",
     [](Stage& stage) { return hero(stage, QStringLiteral("R\u2303"), QStringLiteral("R\u2325"), true, true); }},
    {"guide-keyboard.unmapped", "A dictation hotkey that marks no key; the callout still names it",
     [](Stage& stage) { return hero(stage, QStringLiteral("\u2318 Space"), QStringLiteral("R\u2325"), false, true); }},
    {"guide-tiles.all", "Key tiles waiting and detected, the suggested prompt and two notices",
     [](Stage& stage) {
         auto* host = stage.own(new QWidget);
         host->setAutoFillBackground(true);
         QPalette white = host->palette();
         white.setColor(QPalette::Window, Qt::white);
         host->setPalette(white);
         auto* column = new QVBoxLayout(host);
         column->setContentsMargins(20, 20, 20, 20);
         column->setSpacing(14);
         auto* tiles = new QHBoxLayout;
         tiles->addWidget(new GettingStartedKeyTile(QStringLiteral("Right Ctrl"), QStringLiteral("Voice input"),
                                                    QStringLiteral("Hold to dictate, release to deliver."), false,
                                                    host));
         tiles->addWidget(new GettingStartedKeyTile(QStringLiteral("Right Alt"), QStringLiteral("Screenshot"),
                                                    QStringLiteral("Press once to capture a region of the screen."),
                                                    true, host));
         column->addLayout(tiles);
         column->addWidget(new PromptBubble(QStringLiteral("Summarise this page in three bullet points."), host));
         column->addWidget(new GuideInlineNotice(QStringLiteral("Keep holding the key while you speak."),
                                                 QColor(0x2D, 0x5B, 0xFF), host));
         column->addWidget(new GuideInlineNotice(
             QStringLiteral("No sound reached the microphone. Check the input device in the sound settings and try "
                            "again; a long notice wraps and its dot stays by the first line."),
             QColor(0xF5, 0x9E, 0x0B), host));
         host->resize(640, host->sizeHint().height());
         host->show();
         stage.advance(0.1);
         return Shot{host};
     }},
    {"guide-cards.section", "A section card holding permission rows and the step pills in every state",
     [](Stage& stage) {
         auto* body = new QWidget;
         auto* rows = new QVBoxLayout(body);
         rows->setContentsMargins(0, 0, 0, 0);
         rows->addWidget(new GuidePermissionRow(QStringLiteral("Microphone"), true, body));
         rows->addWidget(new GuidePermissionRow(QStringLiteral("Accessibility"), false, body));
         auto* pills = new QHBoxLayout;
         pills->addWidget(new GuideProgressPill(QStringLiteral("Hotkeys"), false, true, body));
         pills->addWidget(new GuideProgressPill(QStringLiteral("Voice practice"), true, false, body));
         pills->addWidget(new GuideProgressPill(QStringLiteral("Advanced context"), false, false, body));
         pills->addStretch();
         rows->addLayout(pills);
         auto* card =
             stage.own(new GuideSectionCard(QStringLiteral("permissions"), QStringLiteral("Before you start"),
                                            QStringLiteral("Ostrel needs these to hear you and to type."), body));
         card->setAttribute(Qt::WA_TranslucentBackground);
         card->resize(560, card->sizeHint().height());
         card->show();
         stage.advance(0.1);
         return Shot{card};
     }},
};

} // namespace
} // namespace ostrel::gallery
