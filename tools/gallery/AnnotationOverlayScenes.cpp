// The annotation overlay of a spatial dictation over a stand-in document: numbered capsules
// beside two captured places (one still listening, one frozen with its recorded speech), one
// hung on a selection point, the same during a selection gesture, and the bottom waveform.

#include "Gallery.h"

#include "dictation/DictalineAnnotationOverlayController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

const QRectF screen(0, 0, 1440, 900); // the simulated main screen, window space

// Another application's page, 900 x 560 at (80, 60) from the top left.
QWidget* documentWindow(Stage& stage) {
    auto* window = stage.own(new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint));
    window->setGeometry(80, 60, 900, 560);
    window->setStyleSheet(QStringLiteral("background: #FFFFFF; color: #1E293B; font-size: 15px;"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(40, 32, 40, 32);
    auto* text = new QLabel(QStringLiteral("Quarterly review\n\nRevenue grew in every region but one. The chart "
                                           "below shows the months since March; the table lists the open items."),
                            window);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch();
    window->show();
    return window;
}

DictalineAnnotationOverlayItem captured(int ordinal, DictalineAnnotationDisplayState state, QRectF topLeftRect,
                                        double speech) {
    DictalineAnnotationOverlayItem item;
    item.materialID = QUuid::createUuid();
    item.ordinal = ordinal;
    item.displayState = state;
    DictalineCaptureGeometry g;
    g.globalRect = flipDictalineSpace(topLeftRect, screen);
    g.screenFrame = screen;
    g.token = DictalineCaptureGeometry::Token::make();
    item.geometry = g;
    for (int i = 0; i < 30; ++i) item.waveformLevels << double((i * 7) % 10) / 10;
    item.speechDuration = speech;
    return item;
}

Shot overlay(Stage& stage, bool selecting, bool withItems) {
    QWidget* document = documentWindow(stage);
    auto renderer = std::make_shared<DictalineAnnotationPanelRenderer>([] { return screen; });
    auto* controller = stage.hold(std::make_shared<DictalineAnnotationOverlayController>(renderer));
    DictalineAnnotationOverlayViewState state;
    if (withItems) {
        state.items << captured(1, DictalineAnnotationDisplayState::frozen, QRectF(120, 150, 300, 120), 4)
                    << captured(2, DictalineAnnotationDisplayState::active, QRectF(120, 330, 420, 160), 0);
        DictalineAnnotationOverlayItem hung;
        hung.materialID = QUuid::createUuid();
        hung.ordinal = 3;
        hung.displayState = DictalineAnnotationDisplayState::frozen;
        hung.selectionAnchorPoint = QPointF(620, 900 - 120);
        hung.waveformLevels = {0.2, 0.6, 0.9, 0.4, 0.7};
        hung.speechDuration = 1.5;
        state.items << hung;
    }
    state.isSpeaking = true;
    state.isSelectionInProgress = selecting;
    state.bottomWaveformLevels = {0.3, 0.5, 0.9, 0.6, 0.4, 0.7, 0.2};
    controller->update(state, {screen}, {});
    stage.advance(0.2);
    Shot shot{document};
    for (const auto& panel : renderer->decorationPanels()) shot.layers << QPointer<QWidget>(panel.data());
    for (const auto& panel : renderer->deletePanels()) shot.layers << QPointer<QWidget>(panel.data());
    if (renderer->bottomPanel()) shot.layers << QPointer<QWidget>(renderer->bottomPanel());
    return shot;
}

const GalleryScenes annotationOverlayScenes{
    {"overlay.annotations", "Numbered annotation capsules: frozen, live and hung on a selection point",
     [](Stage& stage) { return overlay(stage, false, true); }},
    {"overlay.annotations-selecting",
     "During a selection gesture: the live capsule and every delete button hide, the bottom waveform shows",
     [](Stage& stage) { return overlay(stage, true, true); }},
    {"overlay.annotations-bottom-waveform", "Speaking with no annotation yet: the bottom waveform alone",
     [](Stage& stage) { return overlay(stage, false, false); }},
};

} // namespace
} // namespace ostrel::gallery
