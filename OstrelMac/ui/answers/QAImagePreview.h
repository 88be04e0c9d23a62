#pragma once
// A screenshot or other evidence image opened at full size in a dark floating preview (one at
// a time: a new one replaces it), zoomable through its toolbar, and saved as JPEG or PNG where
// the user picks.

#include "ui/answers/ZoomableImageScrollView.h"
#include "ui/parts/PillButton.h"
#include "ui/widgets/PreviewPanel.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ostrel {

class QAImagePreview {
public:
    QAImagePreview() = delete;

    // Replaces any open image preview with one showing `image` under `title`.
    static void show(const QImage& image, const QString& title);
    static void close();
    // Asks where to save the image (as a sheet of the open preview, when there is one) and
    // writes it there: PNG under a ".png" name, JPEG otherwise.
    static void save(const QImage& image);
    static PreviewPanel* panel();

    // The panel for an image of display size `image` on a visible frame of `visible`: the image
    // at most 0.7 of the frame and never enlarged, plus room for the header and toolbar.
    static QSize panelSize(QSizeF visible, QSizeF image);
    // The bytes written for a chosen path; empty when the image cannot be encoded.
    static QByteArray encoded(const QImage& image, const QString& path);
};

// A toolbar button: a short text on a faint pill, with a tooltip.
class QAImageToolbarButton : public PillButton {
    Q_OBJECT
public:
    QAImageToolbarButton(const QString& label, const QString& help, std::function<void()> action,
                         QWidget* parent = nullptr);
};

class QAImagePreviewView : public QWidget {
    Q_OBJECT
public:
    QAImagePreviewView(QString title, QImage image, std::function<void()> onClose, std::function<void()> onSave,
                       QWidget* parent = nullptr);

    // Sends a new command (fresh id) of `kind` to the image.
    void send(QAImageZoomKind kind);
    const std::optional<QAImageZoomCommand>& zoomCommand() const { return zoomCommand_; }
    int zoomPercent() const { return zoomPercent_; }
    ZoomableImageScrollView* imageView() const { return imageView_; }
    QString readoutText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    QImage image_;
    std::function<void()> onClose_;
    std::function<void()> onSave_;
    std::optional<QAImageZoomCommand> zoomCommand_;
    int zoomPercent_ = 100;
    QWidget* header_ = nullptr;
    ZoomableImageScrollView* imageView_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QLabel* readout_ = nullptr;
};

} // namespace ostrel
