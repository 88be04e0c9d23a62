// The history page's pieces: the card for data kept from before the current account.

#include "Gallery.h"

#include "ui/LegacyRecoveryEmptyState.h"
#include "ui/Palette.h"

#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

Shot recoveryCard(Stage& stage, int width) {
    auto* page = stage.own(new QWidget(nullptr, Qt::Window));
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Palette::pageBackground());
    page->setPalette(pal);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new LegacyRecoveryEmptyState([] {}, page));
    layout->addStretch(1);
    page->resize(width, 320);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    return Shot{page};
}

const GalleryScenes scenes{
    {"history.legacy-recovery", "The recovery card on a wide history page",
     [](Stage& stage) { return recoveryCard(stage, 760); }},
    {"history.legacy-recovery-narrow", "The recovery card on a narrow page: the message wraps, centred",
     [](Stage& stage) { return recoveryCard(stage, 380); }},
};

} // namespace
} // namespace ostrel::gallery
