#include "ui/answers/QAImagePreview.h"

#include "foundation/Loc.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SavePanel.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

QPointer<PreviewPanel>& currentPanel() {
    static QPointer<PreviewPanel> panel; // main thread only
    return panel;
}

QColor white(double opacity) { return QColor(255, 255, 255, int(std::lround(opacity * 255))); }
QColor black(double opacity) { return QColor(0, 0, 0, int(std::lround(opacity * 255))); }

PillButton::Look toolbarLook(const QString& label) {
    PillButton::Look look;
    look.foreground = white(0.82);
    look.background = white(0.14);
    look.textPoints = 12;
    look.textWeight = QFont::DemiBold;
    const int inset = label.size() > 1 ? 5 : 0;
    look.padding = QMargins(inset, 0, inset, 0);
    look.minimumSize = QSize(34, 30);
    return look;
}

} // namespace

// ---- The owner of the panel ----

QSize QAImagePreview::panelSize(QSizeF visible, QSizeF image) {
    const double largestW = visible.width() * 0.7;
    const double largestH = visible.height() * 0.7;
    const double scale = std::min({1.0, largestW / image.width(), largestH / image.height()});
    const double width = std::max(image.width() * scale + 48, 400.0);
    const double height = std::max(image.height() * scale + 80, 300.0);
    return QSize(int(std::lround(width)), int(std::lround(height)));
}

void QAImagePreview::show(const QImage& image, const QString& title) {
    assertMainThread();
    close();
    const std::optional<CGRect> visible = PreviewPanel::previewVisibleFrame();
    const QSizeF area = visible ? QSizeF(visible->width(), visible->height()) : QSizeF(1440, 900);
    const QSize size = panelSize(area, imageDisplaySize(image));
    // The save runs after the button's own handling has returned.
    auto onSave = [image] { Executor::main()->post([image] { QAImagePreview::save(image); }); };
    auto* view = new QAImagePreviewView(
        title, image, [] { close(); }, onSave);
    auto* panel = new PreviewPanel(view, size);
    panel->setObjectName(QStringLiteral("QAImagePreviewPanel"));
    panel->onCancel = [] { close(); };
    currentPanel() = panel;
    panel->present(visible);
}

void QAImagePreview::close() {
    QPointer<PreviewPanel>& slot = currentPanel();
    if (!slot) return;
    PreviewPanel* panel = slot;
    slot = nullptr;
    panel->hide();
    panel->deleteLater();
}

PreviewPanel* QAImagePreview::panel() { return currentPanel(); }

QByteArray QAImagePreview::encoded(const QImage& image, const QString& path) {
    if (image.isNull()) return {};
    const bool png = QFileInfo(path).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency: flatten onto white rather than black.
    QImage source = image;
    if (!png && source.hasAlphaChannel()) {
        QImage flat(source.size(), QImage::Format_RGB32);
        flat.setDevicePixelRatio(source.devicePixelRatio());
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, source);
        source = flat;
    }
    if (!source.save(&buffer, png ? "PNG" : "JPEG", png ? -1 : 90)) return {};
    return bytes;
}

void QAImagePreview::save(const QImage& image) {
    assertMainThread();
    SavePanelRequest request;
    request.suggestedName = exportFileName(QStringLiteral("screenshot"), QStringLiteral("jpg"));
    request.allowedExtensions = {QStringLiteral("jpg"), QStringLiteral("png")};
    request.sheetParent = currentPanel();
    SavePanel::shared().run(request, [image](std::optional<QString> path) {
        if (!path || path->isEmpty()) return;
        const QByteArray bytes = encoded(image, *path);
        // A save that cannot be encoded or written ends silently, the old file kept.
        if (!bytes.isEmpty()) writeUserChosenFile(*path, bytes);
    });
}

// ---- The toolbar button ----

QAImageToolbarButton::QAImageToolbarButton(const QString& label, const QString& help, std::function<void()> action,
                                           QWidget* parent)
    : PillButton(QString(), label, toolbarLook(label), parent) {
    setToolTip(help);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

// ---- The view ----

QAImagePreviewView::QAImagePreviewView(QString title, QImage image, std::function<void()> onClose,
                                       std::function<void()> onSave, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), image_(std::move(image)), onClose_(std::move(onClose)),
      onSave_(std::move(onSave)) {
    const Loc& loc = Loc::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(this);
    QWidget* header = header_;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 16, 10);
    headerRow->setSpacing(10);
    headerRow->addWidget(new SymbolView(QStringLiteral("photo"), 13, white(0.86), QSize(16, 16), header));
    auto* titleText = new LineText(widgetFont(13, QFont::DemiBold), white(0.86), header);
    titleText->setObjectName(QStringLiteral("title"));
    titleText->setText(title_);
    titleText->setElides(true, true);
    headerRow->addWidget(titleText, 1);
    column->addWidget(header);

    imageView_ = new ZoomableImageScrollView(image_, 0.1, 6.0, this);
    imageView_->setObjectName(QStringLiteral("zoomableImage"));
    connect(imageView_, &ZoomableImageScrollView::zoomPercentChanged, this, [this](int percent) {
        zoomPercent_ = percent;
        readout_->setText(readoutText());
    });
    auto* imageBox = new QVBoxLayout;
    imageBox->setContentsMargins(16, 16, 16, 16);
    imageBox->addWidget(imageView_);
    column->addLayout(imageBox, 1);

    toolbar_ = new QWidget(this);
    QWidget* toolbar = toolbar_;
    toolbar->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    const auto zoomButton = [&](const QString& name, const QString& label, const QString& helpKey,
                                QAImageZoomKind kind) {
        auto* button = new QAImageToolbarButton(
            label, loc.t(helpKey), [this, kind] { send(kind); }, toolbar);
        button->setObjectName(name);
        row->addWidget(button);
    };
    zoomButton(QStringLiteral("zoomOut"), QString(QChar(0x2212)), QStringLiteral("widget.zoomOut"),
               QAImageZoomKind::zoomOut);
    zoomButton(QStringLiteral("fit"), loc.t(QStringLiteral("widget.fitImageShort")), QStringLiteral("widget.fitImage"),
               QAImageZoomKind::fit);
    zoomButton(QStringLiteral("actualSize"), QStringLiteral("100%"), QStringLiteral("widget.actualSize"),
               QAImageZoomKind::actualSize);
    zoomButton(QStringLiteral("zoomIn"), QStringLiteral("+"), QStringLiteral("widget.zoomIn"), QAImageZoomKind::zoomIn);
    readout_ = new QLabel(readoutText(), toolbar);
    readout_->setObjectName(QStringLiteral("zoomReadout"));
    QFont readoutFont = widgetFont(12, QFont::DemiBold);
    readoutFont.setStyleHint(QFont::SansSerif);
    readout_->setFont(readoutFont);
    readout_->setFixedWidth(52);
    readout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette readoutPalette = readout_->palette();
    readoutPalette.setColor(QPalette::WindowText, white(0.72));
    readout_->setPalette(readoutPalette);
    row->addWidget(readout_);
    row->addStretch();

    PillButton::Look saveLook;
    saveLook.foreground = Qt::white;
    saveLook.background = white(0.20);
    saveLook.padding = QMargins(14, 7, 14, 7);
    saveLook.symbolPoints = 12;
    saveLook.spacing = 4;
    auto* save =
        new PillButton(QStringLiteral("arrow.down.to.line"), loc.t(QStringLiteral("widget.save")), saveLook, toolbar);
    save->setObjectName(QStringLiteral("save"));
    connect(save, &QAbstractButton::clicked, this, [this] {
        if (onSave_) onSave_();
    });
    row->addWidget(save);
    PillButton::Look closeLook = saveLook;
    closeLook.foreground = white(0.70);
    closeLook.background = white(0.10);
    auto* close = new PillButton(QString(), loc.t(QStringLiteral("widget.close")), closeLook, toolbar);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    row->addWidget(close);
    column->addWidget(toolbar);
}

void QAImagePreviewView::send(QAImageZoomKind kind) {
    zoomCommand_ = QAImageZoomCommand::make(kind);
    imageView_->update(image_, zoomCommand_);
}

QString QAImagePreviewView::readoutText() const { return QString::number(zoomPercent_) + QLatin1Char('%'); }

void QAImagePreviewView::paintEvent(QPaintEvent*) {
    // The translucent dark window; the header and toolbar darken it further.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()), 10);
    paintShape(p, shape, black(0.85));
    p.setClipPath(shape);
    p.fillRect(header_->geometry(), black(0.24));
    p.fillRect(toolbar_->geometry(), black(0.30));
}

} // namespace ostrel
