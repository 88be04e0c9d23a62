#include "ui/answers/QATextEvidencePreview.h"

#include "foundation/Loc.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "ui/answers/QAWidgetActionButton.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/TranscriptTextPreview.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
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

// The quote symbol on a faint accent circle.
class QuoteBadge final : public QWidget {
public:
    explicit QuoteBadge(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accentBlue(0.12));
        p.drawEllipse(QRectF(rect()));
        SymbolTable::paint(p, QStringLiteral("text.quote"), 13, QRectF(rect()), Palette::accentBlue());
    }
};

} // namespace

QSize QATextEvidencePreview::panelSize(QSizeF visible) {
    return QSize(int(std::lround(std::min(visible.width() * 0.56, 640.0))),
                 int(std::lround(std::min(visible.height() * 0.56, 460.0))));
}

void QATextEvidencePreview::show(const QString& title, const QString& text) {
    assertMainThread();
    close();
    const std::optional<CGRect> visible = PreviewPanel::previewVisibleFrame();
    const QSize size = panelSize(visible ? QSizeF(visible->width(), visible->height()) : QSizeF(1440, 900));
    auto* view = new QATextEvidencePreviewView(title, text, [] { close(); });
    auto* panel = new PreviewPanel(view, size);
    panel->setObjectName(QStringLiteral("QATextEvidencePreviewPanel"));
    panel->onCancel = [] { close(); };
    currentPanel() = panel;
    panel->present(visible);
}

void QATextEvidencePreview::close() {
    QPointer<PreviewPanel>& slot = currentPanel();
    if (!slot) return;
    PreviewPanel* panel = slot;
    slot = nullptr;
    panel->hide();
    panel->deleteLater();
}

PreviewPanel* QATextEvidencePreview::panel() { return currentPanel(); }

QATextEvidencePreviewView::QATextEvidencePreviewView(QString title, QString text, std::function<void()> onClose,
                                                     QWidget* parent)
    : QWidget(parent), title_(std::move(title)), text_(std::move(text)), onClose_(std::move(onClose)) {
    const Loc& loc = Loc::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(16, 12, 16, 12);
    headerRow->setSpacing(10);
    headerRow->addWidget(new QuoteBadge(header_));
    auto* titleText = new LineText(widgetFont(14, QFont::DemiBold), Palette::slate800(), header_);
    titleText->setObjectName(QStringLiteral("title"));
    titleText->setText(title_);
    titleText->setElides(true, true);
    headerRow->addWidget(titleText, 1);
    auto* close = new SymbolButton(QStringLiteral("xmark"), 13, Palette::slate400(), QSize(28, 28), header_);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    headerRow->addWidget(close);
    column->addWidget(header_);
    column->addWidget(hairline(Palette::slate200(), this));

    SelectableTextArea::Style style;
    style.points = 14;
    style.color = Palette::slate800();
    style.lineSpacing = 4;
    style.padding = 16;
    textArea_ = new SelectableTextArea(text_, style, this);
    textArea_->setAutoFillBackground(true);
    QPalette pale = textArea_->palette();
    pale.setColor(QPalette::Window, Palette::slate50());
    textArea_->setPalette(pale);
    column->addWidget(textArea_, 1);
    column->addWidget(hairline(Palette::slate200(), this));

    footer_ = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer_);
    footerRow->setContentsMargins(16, 10, 16, 10);
    footerRow->addStretch();
    copyButton_ = new QAWidgetActionButton(
        QStringLiteral("doc.on.doc"), loc.t(QStringLiteral("widget.copyText")), QAWidgetActionButton::Role::normal,
        std::nullopt, [this] { copyText(); }, footer_);
    copyButton_->setObjectName(QStringLiteral("copyText"));
    footerRow->addWidget(copyButton_);
    column->addWidget(footer_);
}

void QATextEvidencePreviewView::copyText() {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    pasteboard.setString(text_);
    setCopied(true);
    // Each press clears the look 2 s after itself; none is cancelled by a later press.
    QPointer<QATextEvidencePreviewView> self(this);
    Clock::shared().after(Clock::fromSeconds(2.0), this, [self] {
        if (self) self->setCopied(false);
    });
}

void QATextEvidencePreviewView::setCopied(bool copied) {
    copied_ = copied;
    const Loc& loc = Loc::shared();
    if (copied)
        copyButton_->setIconAndLabel(QStringLiteral("checkmark"), loc.t(QStringLiteral("widget.copied")));
    else
        copyButton_->setIconAndLabel(QStringLiteral("doc.on.doc"), loc.t(QStringLiteral("widget.copyText")));
}

void QATextEvidencePreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, roundedPath(QRectF(rect()), 14), Qt::white);
}

} // namespace ostrel
