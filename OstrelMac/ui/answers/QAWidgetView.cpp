// The single-answer widget: the question with its editor and screenshot, the streamed answer
// with its placeholder and cursor, and the action bar with the exports once it has finished.

#include "account/NamespaceCoordinator.h"
#include "account/NamespaceProfileStore.h"
#include "foundation/CrashReporter.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/render/MarkdownText.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "ui/answers/QAImagePreview.h"
#include "ui/answers/QAWidgetActionBar.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SavePanel.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/ResultWidgetViews.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The account's picture in a circle, else the person symbol on a grey disc.
class AvatarView final : public QWidget {
public:
    AvatarView(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
        setObjectName(QStringLiteral("avatar"));
        setFixedSize(28, 28);
    }
    bool hasImage() const { return !image_.isNull(); }
    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        if (!image_.isNull()) {
            p.setClipPath(circle);
            const QImage filled = image_.scaled(size() * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            const QSizeF shown = QSizeF(filled.size()) / 2;
            p.drawImage(
                QRectF((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height()),
                filled);
            return;
        }
        p.fillPath(circle, Palette::slate200(0.8));
        SymbolTable::paint(p, QStringLiteral("person.fill"), 14, QRectF(rect()), Palette::slate500());
    }

private:
    QImage image_;
};

// The sparkles badge beside the answer.
class AnswerBadge final : public QWidget {
public:
    explicit AnswerBadge(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accentBlue(0.15));
        p.drawEllipse(QRectF(rect()));
        SymbolTable::paint(p, QStringLiteral("sparkles"), 13, QRectF(rect()), Palette::accentBlue());
    }
};

// The screenshot as a 36-point tile with an expand mark, on a light rounded chip.
class ScreenshotThumbnail final : public QAbstractButton {
public:
    ScreenshotThumbnail(const QImage& image, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("screenshotThumbnail"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(4 + 36 + 6 + 9 + 4, 4 + 36 + 4);
        tile_ = image.scaled(QSize(72, 72), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPainterPath chip = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6);
        paintShape(p, chip, Palette::slate50(), Palette::slate200(), 1);
        const QRectF box(4, 4, 36, 36);
        p.save();
        p.setClipPath(roundedPath(box, 4));
        const QSizeF shown = QSizeF(tile_.size()) / 2;
        p.drawImage(QRectF(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2, shown.width(),
                           shown.height()),
                    tile_);
        p.restore();
        SymbolTable::paint(p, QStringLiteral("arrow.up.left.and.arrow.down.right"), 9,
                           QRectF(box.right() + 6, box.center().y() - 4.5, 9, 9), Palette::slate400());
    }

private:
    QImage tile_;
};

// A small indeterminate progress ring: a quarter arc on a faint track.
class SmallSpinner final : public QWidget {
public:
    explicit SmallSpinner(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(Palette::slate300(0.6), 2));
        p.drawEllipse(ring);
        p.setPen(QPen(Palette::slate500(), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, 90 * 16, -100 * 16);
    }
};

QWidget* filled(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

NamespaceCoordinator* installedCoordinator() { return ServiceRegistry::instance().get<NamespaceCoordinator>(); }

} // namespace

QAWidgetView::QAWidgetView(QString question, std::shared_ptr<QAStreamViewModel> streamVM,
                           std::optional<QString> roiImageBase64, std::optional<QUuid> itemId,
                           std::function<void(const QString&)> onRetry, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), question_(std::move(question)), streamVM_(std::move(streamVM)),
      roiImageBase64_(std::move(roiImageBase64)), itemId_(itemId), onRetry_(std::move(onRetry)),
      onClose_(std::move(onClose)) {
    const Loc& loc = Loc::shared();
    setMinimumWidth(480);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    // ---- Header ----
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    headerRow->setSpacing(12);
    // The stored picture as the profile has read it (off the GUI thread), and as it reads it later.
    auto* avatar = new AvatarView(QImage(), header);
    if (NamespaceCoordinator* namespaces = installedCoordinator())
        if (const auto& context = namespaces->currentContext.get(); context && context->profile()) {
            const std::shared_ptr<NamespaceProfileStore>& profile = context->profile();
            avatar->setImage(profile->avatarImage.get());
            profile->avatarImage.subscribe(avatar, [avatar](const QImage& image) { avatar->setImage(image); });
        }
    headerRow->addWidget(avatar, 0, Qt::AlignTop);
    auto* questionColumn = new QVBoxLayout;
    questionColumn->setSpacing(6);
    auto* caption = new QLabel(loc.t(QStringLiteral("widget.yourQuestion")), header);
    caption->setObjectName(QStringLiteral("questionCaption"));
    QFont captionFont = widgetFont(10, QFont::Bold);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    caption->setFont(captionFont);
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, Palette::slate400());
    caption->setPalette(captionPalette);
    questionColumn->addWidget(caption);
    editor_ = new QPlainTextEdit(header);
    editor_->setObjectName(QStringLiteral("questionEditor"));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(widgetFont(15, QFont::Normal));
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor_->document()->setDocumentMargin(0);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    QPalette editorPalette = editor_->palette();
    editorPalette.setColor(QPalette::Text, Palette::slate800());
    editor_->setPalette(editorPalette);
    editor_->setPlainText(question_);
    // One to eight lines tall; longer questions scroll inside the field.
    const auto fitEditor = [this] {
        const double line = QFontMetricsF(editor_->font()).lineSpacing() + 4;
        const int lines = std::clamp(int(editor_->document()->documentLayout()->documentSize().height()), 1, 8);
        editor_->setFixedHeight(int(std::ceil(line * lines)) + 2);
    };
    connect(editor_->document(), &QTextDocument::contentsChanged, this, fitEditor);
    fitEditor();
    questionColumn->addWidget(editor_);
    if (std::optional<QImage> image = screenshotImage()) {
        auto* thumbnail = new ScreenshotThumbnail(*image, header);
        connect(thumbnail, &QAbstractButton::clicked, this, [this] { openScreenshot(); });
        questionColumn->addWidget(thumbnail);
    }
    headerRow->addLayout(questionColumn, 1);
    auto* close = new SymbolButton(QStringLiteral("xmark"), 16, Palette::slate300(), QSize(20, 20), header);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QAbstractButton::clicked, this, [this] { requestClose(); });
    headerRow->addWidget(close, 0, Qt::AlignTop);
    column_->addWidget(header);
    column_->addWidget(hairline(Palette::slate200(0.5), this));

    // ---- Answer ----
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("answerScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMinimumHeight(100);
    filled(scroll_->viewport(), QColor(255, 255, 255, 128));
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* answerRow = new QHBoxLayout(content);
    answerRow->setContentsMargins(20, 20, 20, 20);
    answerRow->setSpacing(12);
    answerRow->addWidget(new AnswerBadge(content), 0, Qt::AlignTop);
    auto* answerColumn = new QVBoxLayout;
    answerColumn->setSpacing(0);
    placeholder_ = new QWidget(content);
    placeholder_->setObjectName(QStringLiteral("answering"));
    auto* placeholderRow = new QHBoxLayout(placeholder_);
    placeholderRow->setContentsMargins(0, 0, 0, 0);
    placeholderRow->setSpacing(4);
    placeholderRow->addWidget(new SmallSpinner(placeholder_));
    auto* answering = new QLabel(loc.t(QStringLiteral("widget.answering")), placeholder_);
    answering->setFont(widgetFont(13, QFont::Normal));
    QPalette answeringPalette = answering->palette();
    answeringPalette.setColor(QPalette::WindowText, Palette::slate400());
    answering->setPalette(answeringPalette);
    placeholderRow->addWidget(answering);
    placeholderRow->addStretch(1);
    answerColumn->addWidget(placeholder_);
    answer_ = new MarkdownText(QString(), content);
    answer_->setObjectName(QStringLiteral("answer"));
    answer_->setAutoFillBackground(false);
    answerColumn->addWidget(answer_);
    cursor_ = filled(new QWidget(content), Palette::accentBlue());
    cursor_->setObjectName(QStringLiteral("streamCursor"));
    cursor_->setFixedSize(2, 14);
    // Leading, not stretched: a fixed-width item without an alignment caps the column's width at
    // its own, which drew the streaming answer 2 points wide.
    answerColumn->addWidget(cursor_, 0, Qt::AlignLeft);
    answerColumn->addStretch(1);
    answerRow->addLayout(answerColumn, 1);
    scroll_->setWidget(content);
    column_->addWidget(scroll_, 1);
    showScrollBarWhileNeeded(scroll_);
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (followsCursor_) scroll_->verticalScrollBar()->setValue(maximum);
    });

    barRule_ = hairline(Palette::slate200(0.5), this);
    column_->addWidget(barRule_);

    if (streamVM_) connect(streamVM_.get(), &ObservableObject::changed, this, [this] { refresh(); });
    wasStreaming_ = !(streamVM_ && !streamVM_->isStreaming.get());
    refresh();
    rebuildBar();
}

QString QAWidgetView::answerText() const { return streamVM_ ? streamVM_->answer.get() : QString(); }

QString QAWidgetView::editableQuestion() const { return editor_->toPlainText(); }

void QAWidgetView::setEditableQuestion(const QString& text) { editor_->setPlainText(text); }

std::optional<QImage> QAWidgetView::screenshotImage() const {
    if (!roiImageBase64_) return std::nullopt;
    const std::optional<QByteArray> bytes = decodeBase64Strict(*roiImageBase64_);
    if (!bytes) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*bytes) || image.isNull()) return std::nullopt;
    return image;
}

bool QAWidgetView::canCopy() const {
    if (trimmedWhitespaceAndNewlines(answerText()).isEmpty()) return false;
    return !(streamVM_ && streamVM_->isStreaming.get());
}

void QAWidgetView::refresh() {
    const QString answer = answerText();
    const bool streaming = streamVM_ && streamVM_->isStreaming.get();
    placeholder_->setVisible(answer.isEmpty() && streaming);
    answer_->setVisible(!(answer.isEmpty() && streaming));
    answer_->setSource(answer);
    cursor_->setVisible(streaming && !answer.isEmpty());
    // While streaming the answer follows the cursor at the bottom edge, also once the new text
    // has been laid out (the range grows then).
    followsCursor_ = streaming && !answer.isEmpty();
    if (followsCursor_) scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
    const bool copyable = canCopy();
    const bool barCopyable = bar_ && bar_->copyButton();
    if (streaming != wasStreaming_ || (!streaming && copyable != barCopyable)) {
        wasStreaming_ = streaming;
        rebuildBar();
    }
}

void QAWidgetView::rebuildBar() {
    if (bar_) {
        column_->removeWidget(bar_);
        bar_->hide();
        bar_->deleteLater();
        bar_ = nullptr;
    }
    const bool streaming = streamVM_ && streamVM_->isStreaming.get();
    barRule_->setVisible(!streaming);
    // No copy or re-ask of a partial answer.
    if (streaming) return;
    const Loc& loc = Loc::shared();
    QAWidgetActionBar::Options options;
    if (screenshotImage())
        options.leadingActions << QAWidgetAction{QUuid::createUuid(),
                                                 QStringLiteral("photo"),
                                                 loc.t(QStringLiteral("widget.saveImage")),
                                                 QAWidgetActionButton::Role::normal,
                                                 std::nullopt,
                                                 [this] { saveImage(); }};
    if (itemId_)
        options.leadingActions << QAWidgetAction{QUuid::createUuid(),
                                                 QStringLiteral("arrow.down.circle"),
                                                 loc.t(QStringLiteral("widget.downloadAudio")),
                                                 QAWidgetActionButton::Role::normal,
                                                 std::nullopt,
                                                 [this] { downloadAudio(); }};
    options.canCopy = canCopy();
    options.copied = {this, [this] { return copied_; },
                      [this](bool copied) {
                          copied_ = copied;
                          if (bar_) bar_->refreshCopied();
                      }};
    options.onCopy = [this] { copyAnswer(); };
    if (onRetry_) options.onReask = [this] { retry(); };
    options.reaskRole = QAWidgetActionButton::Role::primary;
    bar_ = new QAWidgetActionBar(std::move(options), this);
    column_->addWidget(bar_);
    bar_->show();
}

void QAWidgetView::retry() {
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("qa"), QStringLiteral("retry"));
    if (onRetry_) onRetry_(editableQuestion());
}

void QAWidgetView::copyAnswer() {
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("qa"), QStringLiteral("copy"), QStringLiteral("answer"));
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    pasteboard.setString(answerText());
}

void QAWidgetView::requestClose() {
    CrashReporter::shared().trackFeatureEvent(QStringLiteral("qa"), QStringLiteral("dismiss"));
    if (onClose_) onClose_();
}

void QAWidgetView::openScreenshot() {
    if (std::optional<QImage> image = screenshotImage())
        QAImagePreview::show(*image, Loc::shared().t(QStringLiteral("widget.screenshotEvidence")));
}

QWidget* QAWidgetView::hostWindow() const {
    QWidget* host = window();
    return host && host != this && host->isVisible() ? host : nullptr;
}

HistoryStore* QAWidgetView::historyStore() const {
    NamespaceCoordinator* namespaces = installedCoordinator();
    if (!namespaces) return nullptr;
    const auto& context = namespaces->currentContext.get();
    return context ? dynamic_cast<HistoryStore*>(context->history().get()) : nullptr;
}

void QAWidgetView::saveImage() {
    assertMainThread();
    const std::optional<QImage> image = screenshotImage();
    QWidget* host = hostWindow();
    if (!image || !host) return;
    SavePanelRequest request;
    request.suggestedName = exportFileName(QStringLiteral("screenshot"), QStringLiteral("jpg"));
    request.allowedExtensions = {QStringLiteral("jpg"), QStringLiteral("png")};
    request.sheetParent = host;
    SavePanel::shared().run(request, [image = *image](std::optional<QString> path) {
        if (!path) return;
        const QByteArray bytes = QAImagePreview::encoded(image, *path);
        if (!bytes.isEmpty()) writeUserChosenFile(*path, bytes);
    });
}

void QAWidgetView::downloadAudio() {
    assertMainThread();
    QWidget* host = hostWindow();
    if (!itemId_ || !host) return;
    TranscriptWidgetView::saveStoredRecording(historyStore(), *itemId_, host);
}

void QAWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintResultCard(p, QRectF(rect()), 14);
}

} // namespace ostrel
