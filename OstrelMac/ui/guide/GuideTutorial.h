#pragma once
// The pieces of the guide's last step: the tutorial video stage with its player, the meta card
// with its step chips, the suggested-line card, the workspace panels, the beta badge and a
// rounded, aspect-fitted image.

#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QMediaPlayer;
class QVideoSink;

namespace ostrel {

// The playback state the stage owns and lends to its player: each writes and follows the other.
class GuideVideoState : public ObservableObject {
    Q_OBJECT
public:
    using ObservableObject::ObservableObject;
    Published<bool> isPlaying{this, false};
    Published<double> progress{this, 0.0};
    Published<std::optional<double>> seekProgress{this};
};

// Plays a clip, picture only. Applies the state on every change of it (a pending seek first,
// exact, then play or pause), reports the played fraction every 1/30 s on the clock and stops
// at the end with the bar full. Writes back to the state only through the main queue.
class GuideVideoPlayer : public QWidget {
    Q_OBJECT
public:
    GuideVideoPlayer(const QUrl& url, GuideVideoState* state, QWidget* parent = nullptr);
    ~GuideVideoPlayer() override;
    // Null when no decoder for the clip exists.
    QMediaPlayer* player() const { return player_; }
    const QImage& frame() const { return frame_; }
    // One update pass; the state's changes run it.
    void applyState();
    // What a time tick reports for `position` of `duration` (ms), kept within the clip; nothing
    // while the length is unknown. Seeks are kept within the clip as well.
    static std::optional<double> progressFor(qint64 position, qint64 duration);
    // Whether the media backend has a decoder for the clip's container.
    static bool canDecode(const QUrl& url);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void tick();
    void ended();

    QPointer<GuideVideoState> state_;
    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QImage frame_;
    TimerHandle timer_;
};

class GuideTutorialVideoStage : public QWidget {
    Q_OBJECT
public:
    GuideTutorialVideoStage(QString eyebrow, QString title, QString subtitle, QStringList steps, QString videoName,
                            std::optional<double> videoAspectRatio, QWidget* parent = nullptr);
    GuideVideoState& state() const { return *state_; }
    QString eyebrowText() const { return eyebrow_.toUpper(); }
    // The clip's URL among the resources; empty when the application does not ship it.
    const QUrl& videoURL() const { return url_; }
    bool showsPlaceholder() const { return url_.isEmpty(); }
    GuideVideoPlayer* player() const { return player_; }

    // The fitted, rounded video area and the bar's hit rectangle, in this widget's coordinates.
    QRectF videoRect() const;
    QRectF barRect() const;
    // The fraction a press at x on a bar of width w stands for, clamped to 0...1.
    static double seekFraction(double x, double w);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void seekTo(double x);

    QString eyebrow_;
    QString title_;
    QString subtitle_;
    QStringList steps_;
    QString videoName_;
    std::optional<double> aspectRatio_;
    GuideVideoState* state_;
    QUrl url_;
    GuideVideoPlayer* player_ = nullptr;
    QWidget* veil_ = nullptr;
    bool scrubbing_ = false;
};

class GuideVideoStepChip : public QWidget {
    Q_OBJECT
public:
    GuideVideoStepChip(const QString& title, const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class GuideTutorialMetaCard : public QWidget {
    Q_OBJECT
public:
    GuideTutorialMetaCard(const QString& title, const QString& subtitle, const QStringList& steps,
                          QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class GuideSampleSpeechCard : public QWidget {
    Q_OBJECT
public:
    GuideSampleSpeechCard(const QString& title, const QString& speech, QWidget* parent = nullptr);
    QString sentence() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

class GuideWorkspacePanel : public QWidget {
    Q_OBJECT
public:
    GuideWorkspacePanel(const QString& title, const QString& subtitle, QWidget* content, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// An image scaled to fit with its proportions kept, clipped to rounded corners.
class ScaledImageView : public QWidget {
    Q_OBJECT
public:
    ScaledImageView(QImage image, double radius, QWidget* parent = nullptr);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    double radius_;
};

} // namespace ostrel
