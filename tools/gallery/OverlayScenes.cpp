// The overlays drawn over other applications: the outline flashed around the input a
// gaze-directed turn focused, here around a stand-in editor's text field.

#include "Gallery.h"

#include "ui/widgets/SelectedTargetFeedbackController.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

// Another application's window with one text field; returns the field.
QLineEdit* editorWindow(Stage& stage) {
    auto* window = stage.own(new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint));
    window->setGeometry(160, 140, 520, 190);
    window->setStyleSheet(QStringLiteral("background: #FFFFFF; color: #1E293B;"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->addWidget(new QLabel(QStringLiteral("Reply to Sam"), window));
    auto* field = new QLineEdit(window);
    field->setPlaceholderText(QStringLiteral("Write a message…"));
    field->setMinimumHeight(36);
    field->setStyleSheet(QStringLiteral("border: 1px solid #CBD5E1; border-radius: 6px; padding: 0 8px;"));
    layout->addWidget(field);
    layout->addStretch();
    window->show();
    return field;
}

Shot outline(Stage& stage, double seconds) {
    QLineEdit* field = editorWindow(stage);
    stage.advance(0);
    const QPoint origin = field->mapToGlobal(QPoint(0, 0));
    auto& feedback = SelectedTargetFeedbackController::shared();
    feedback.show(CGRect(origin.x(), origin.y(), field->width(), field->height()), 1.2);
    stage.advance(seconds);
    return Shot{field->window(), feedback.panel()};
}

const GalleryScenes overlayScenes{
    {"overlay.selected-target", "The outline around the input a gaze-directed turn focused",
     [](Stage& stage) { return outline(stage, 0.3); }},
    {"overlay.selected-target-fading-in", "The same outline halfway through its fade-in",
     [](Stage& stage) { return outline(stage, 0.05); }},
};

} // namespace
} // namespace ostrel::gallery
