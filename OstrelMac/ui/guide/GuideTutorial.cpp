#include "ui/guide/GuideTutorial.h"

#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace ostrel {

using mainwindow::label;

namespace {

void paintCard(QWidget* widget, double radius, const QColor& background) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(shape, background);
    p.setPen(QPen(Palette::slate100(), 1));
    p.drawPath(shape);
}

QRectF fitted(const QRectF& space, double ratio) {
    if (ratio <= 0 || space.isEmpty()) return space;
    QSizeF size(space.width(), space.width() / ratio);
    if (size.height() > space.height()) size = QSizeF(space.height() * ratio, space.height());
    return QRectF(space.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// The veil and play badge over a paused clip; clicks pass through to the stage.
class PlayVeil final : public QWidget {
public:
    explicit PlayVeil(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(u"guide.playVeil"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 14, 14);
        p.fillPath(shape, QColor(0, 0, 0, 77));
        const QRectF badge(QRectF(rect()).center() - QPointF(32, 32), QSizeF(64, 64));
        p.setBrush(QColor(255, 255, 255, 41));
        p.setPen(Qt::NoPen);
        p.drawEllipse(badge);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 77), 1.5));
        p.drawEllipse(badge.adjusted(0.75, 0.75, -0.75, -0.75));
        SymbolTable::paint(p, u"play.fill"_s, 24, badge.translated(2, 0).adjusted(20, 20, -20, -20), Qt::white);
    }
};

} // namespace

// ---- Player ----

bool GuideVideoPlayer::canDecode(const QUrl& url) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
    QMediaFormat format;
    for (const QMediaFormat::FileFormat candidate : format.supportedFileFormats(QMediaFormat::Decode))
        if (QMediaFormat(candidate).mimeType() == type) return true;
    return false;
}

GuideVideoPlayer::GuideVideoPlayer(const QUrl& url, GuideVideoState* state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setAttribute(Qt::WA_TransparentForMouseEvents); // the stage takes every click
    // Without a decoder for the clip (the desktop's media plugins missing) no player is made:
    // the media backend can fail hard building one, and a clip it cannot play shows nothing.
    if (canDecode(url)) {
        player_ = new QMediaPlayer(this);
        sink_ = new QVideoSink(this);
        player_->setVideoSink(sink_); // picture only: no audio output is attached
        player_->setSource(url);
        connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            frame_ = frame.toImage();
            QWidget::update();
        });
        QPointer<GuideVideoPlayer> self(this);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this, [self](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia && self) self->ended();
        });
        timer_ = Clock::shared().every(std::chrono::nanoseconds(1'000'000'000 / 30), this, [self] {
            if (self) self->tick();
        });
    }
    if (state_) connect(state_, &ObservableObject::changed, this, &GuideVideoPlayer::applyState);
    applyState(); // nothing plays yet unless asked
}

GuideVideoPlayer::~GuideVideoPlayer() { timer_.cancel(); }

std::optional<double> GuideVideoPlayer::progressFor(qint64 position, qint64 duration) {
    if (duration <= 0) return std::nullopt;
    return std::clamp(double(position) / double(duration), 0.0, 1.0);
}

void GuideVideoPlayer::tick() {
    if (!state_ || !player_ || player_->playbackState() != QMediaPlayer::PlayingState) return;
    const auto progress = progressFor(player_->position(), player_->duration());
    if (!progress) return;
    QPointer<GuideVideoState> state(state_);
    const double value = *progress;
    Executor::main()->post([state, value] {
        if (state) state->progress.set(value);
    });
}

void GuideVideoPlayer::ended() {
    QPointer<GuideVideoState> state(state_);
    Executor::main()->post([state] {
        if (!state) return;
        state->isPlaying.set(false);
        state->progress.set(1.0);
    });
}

void GuideVideoPlayer::applyState() {
    if (!state_) return;
    if (const std::optional<double> seek = state_->seekProgress.get()) {
        const qint64 duration = player_ ? player_->duration() : 0;
        if (duration > 0) player_->setPosition(qint64(std::llround(std::clamp(*seek, 0.0, 1.0) * double(duration))));
        QPointer<GuideVideoState> state(state_);
        Executor::main()->post([state] {
            if (state) state->seekProgress.set(std::nullopt);
        });
        return; // the pass after the seek applies play or pause
    }
    if (!player_) return;
    if (state_->isPlaying.get()) {
        if (player_->mediaStatus() == QMediaPlayer::EndOfMedia ||
            (player_->duration() > 0 && player_->position() >= player_->duration()))
            player_->setPosition(0);
        if (player_->playbackState() != QMediaPlayer::PlayingState) player_->play();
    } else if (player_->playbackState() == QMediaPlayer::PlayingState) {
        player_->pause();
    }
}

void GuideVideoPlayer::paintEvent(QPaintEvent*) {
    if (frame_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = fitted(QRectF(rect()), double(frame_.width()) / std::max(1, frame_.height()));
    p.drawImage(target, frame_);
}

// ---- Stage ----

GuideTutorialVideoStage::GuideTutorialVideoStage(QString eyebrow, QString title, QString subtitle, QStringList steps,
                                                 QString videoName, std::optional<double> videoAspectRatio,
                                                 QWidget* parent)
    : QWidget(parent), eyebrow_(std::move(eyebrow)), title_(std::move(title)), subtitle_(std::move(subtitle)),
      steps_(std::move(steps)), videoName_(std::move(videoName)), aspectRatio_(videoAspectRatio),
      state_(new GuideVideoState(this)) {
    // A name that climbs out of the resources finds nothing.
    if (const auto path = Bundle::main().resourcePath(u"videos/"_s + videoName_)) url_ = QUrl::fromLocalFile(*path);
    if (!url_.isEmpty()) {
        player_ = new GuideVideoPlayer(url_, state_, this);
        veil_ = new PlayVeil(this);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(200, 180);
    connect(state_, &ObservableObject::changed, this, [this] {
        if (veil_) veil_->setVisible(!state_->isPlaying.get());
        QWidget::update();
    });
}

double GuideTutorialVideoStage::seekFraction(double x, double w) {
    if (w <= 0) return 0;
    return std::clamp(x / w, 0.0, 1.0);
}

namespace {
constexpr double kLabelHeight = 14;
constexpr double kSpacing = 8;
constexpr double kBarSlot = 4;
} // namespace

QRectF GuideTutorialVideoStage::videoRect() const {
    const QRectF space(0, kLabelHeight + kSpacing, width(), height() - kLabelHeight - 2 * kSpacing - kBarSlot);
    return fitted(space, aspectRatio_.value_or(double(sizeHint().width()) / std::max(1, sizeHint().height())));
}

QRectF GuideTutorialVideoStage::barRect() const {
    // The track lies in the upper 4 points of a 12-point reader reaching 4 points above the slot.
    const double slotTop = height() - kBarSlot;
    return QRectF(0, slotTop - 4, width(), 4);
}

void GuideTutorialVideoStage::resizeEvent(QResizeEvent*) {
    if (player_) player_->setGeometry(videoRect().toRect());
    if (veil_) veil_->setGeometry(videoRect().toRect());
}

void GuideTutorialVideoStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = widgetFont(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    p.setFont(font);
    p.setPen(Palette::slate500());
    p.drawText(QRectF(0, 0, width(), kLabelHeight), Qt::AlignLeft | Qt::AlignVCenter, eyebrowText());

    const QRectF area = videoRect();
    QPainterPath shape;
    shape.addRoundedRect(area, 14, 14);
    if (showsPlaceholder()) {
        QLinearGradient gradient(area.topLeft(), area.bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.05f, 0.07f, 0.13f));
        gradient.setColorAt(0.5, QColor::fromRgbF(0.08f, 0.14f, 0.28f));
        gradient.setColorAt(1, QColor::fromRgbF(0.07f, 0.20f, 0.34f));
        p.fillPath(shape, gradient);
    } else {
        p.fillPath(shape, Qt::black); // under the player; the veil lies above it
    }

    const QRectF bar = barRect();
    QPainterPath track;
    track.addRoundedRect(bar, 2, 2);
    p.fillPath(track, Palette::slate200());
    const double progress = std::clamp(state_->progress.get(), 0.0, 1.0);
    if (progress > 0) {
        QPainterPath filled;
        filled.addRoundedRect(QRectF(bar.topLeft(), QSizeF(bar.width() * progress, bar.height())), 2, 2);
        p.fillPath(filled, Palette::accentBlue());
    }
}

void GuideTutorialVideoStage::seekTo(double x) {
    const double f = seekFraction(x - barRect().left(), barRect().width());
    state_->seekProgress.set(f);
    state_->progress.set(f);
}

void GuideTutorialVideoStage::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (barRect().contains(at)) {
        scrubbing_ = true;
        seekTo(at.x());
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(videoRect(), 14, 14);
    if (shape.contains(at)) state_->isPlaying.set(!state_->isPlaying.get());
}

void GuideTutorialVideoStage::mouseMoveEvent(QMouseEvent* event) {
    if (scrubbing_) seekTo(event->position().x());
}

void GuideTutorialVideoStage::mouseReleaseEvent(QMouseEvent*) { scrubbing_ = false; }

// ---- Cards ----

GuideVideoStepChip::GuideVideoStepChip(const QString& title, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    auto* badge = label(title, 11, QFont::Bold, Qt::white, this);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(20, 20);
    badge->setStyleSheet(badge->styleSheet() + u" background: #2D5BFF; border-radius: 10px;"_s);
    row->addWidget(badge);
    row->addWidget(label(text, 11, QFont::DemiBold, Palette::slate700(), this));
}

void GuideVideoStepChip::paintEvent(QPaintEvent*) { paintCard(this, height() / 2.0, Qt::white); }

GuideTutorialMetaCard::GuideTutorialMetaCard(const QString& title, const QString& subtitle, const QStringList& steps,
                                             QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);
    column->addWidget(label(title, 18, QFont::Bold, Palette::slate900(), this));
    auto* detail = label(subtitle, 13, QFont::Medium, Palette::slate600(), this);
    detail->setWordWrap(true);
    column->addWidget(detail);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(10);
    for (qsizetype i = 0; i < steps.size(); ++i)
        chips->addWidget(new GuideVideoStepChip(QString::number(i + 1), steps[i], this));
    chips->addStretch(1);
    column->addLayout(chips);
}

void GuideTutorialMetaCard::paintEvent(QPaintEvent*) { paintCard(this, 16, Palette::slate50()); }

GuideSampleSpeechCard::GuideSampleSpeechCard(const QString& title, const QString& speech, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    column->addWidget(label(title, 12, QFont::Bold, Palette::accentBlue(), this));
    auto* sentence = label(u"\u201C"_s + speech + u"\u201D"_s, 14, QFont::DemiBold, Palette::slate900(), this);
    sentence->setObjectName(u"guide.sampleSpeech"_s);
    sentence->setWordWrap(true);
    column->addWidget(sentence);
}

QString GuideSampleSpeechCard::sentence() const {
    const auto* shown = findChild<QLabel*>(u"guide.sampleSpeech"_s);
    return shown ? shown->text() : QString();
}

void GuideSampleSpeechCard::paintEvent(QPaintEvent*) { paintCard(this, 16, Palette::slate50()); }

GuideWorkspacePanel::GuideWorkspacePanel(const QString& title, const QString& subtitle, QWidget* content,
                                         QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(subtitle.isEmpty() ? 0 : 4);
    QLabel* heading = label(title, 14, QFont::Bold, Palette::slate900(), header);
    headerColumn->addWidget(heading);
    int height = heading->sizeHint().height();
    if (!subtitle.isEmpty()) {
        auto* detail = label(subtitle, 11, QFont::Normal, Palette::slate500(), header);
        detail->setWordWrap(true);
        detail->setMaximumHeight(2 * detail->fontMetrics().lineSpacing());
        headerColumn->addWidget(detail);
        height += headerColumn->spacing() + detail->maximumHeight();
    }
    // 44 high, or as high as the title and two lines of the subtitle need in this font.
    header->setFixedHeight(std::max(44, height));
    headerColumn->addStretch(1);
    column->addWidget(header);
    if (content) {
        content->setParent(this);
        column->addWidget(content, 1);
    }
}

void GuideWorkspacePanel::paintEvent(QPaintEvent*) { paintCard(this, 16, Qt::white); }

ScaledImageView::ScaledImageView(QImage image, double radius, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), radius_(radius) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ScaledImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = fitted(QRectF(rect()), double(image_.width()) / std::max(1, image_.height()));
    QPainterPath clip;
    clip.addRoundedRect(target, radius_, radius_);
    p.setClipPath(clip);
    p.drawImage(target, image_);
}

} // namespace ostrel
