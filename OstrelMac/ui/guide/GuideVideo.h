#pragma once
// The video pieces of the feature pages: the stage that shows a tutorial clip of the
// application's resources (or a placeholder when the clip is not there), the info card beside
// it, and the hotkey panel that card holds.

#include <QString>
#include <QWidget>

class QLabel;

namespace ostrel {

class PromptBuilderVideoStage : public QWidget {
    Q_OBJECT
public:
    // `videoName` is a file name below the resources' "videos/" folder, extension included.
    PromptBuilderVideoStage(QString videoName, double aspectRatio, QWidget* parent = nullptr);
    const QString& videoName() const { return videoName_; }
    double aspectRatio() const { return aspectRatio_; }
    // The clip's path; empty when the application does not ship it.
    QString videoPath() const { return path_; }
    bool showsPlaceholder() const { return path_.isEmpty(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString videoName_;
    double aspectRatio_;
    QString path_;
};

class PromptBuilderInfoCard : public QWidget {
    Q_OBJECT
public:
    PromptBuilderInfoCard(const QString& title, const QString& detail, QWidget* content, QWidget* parent = nullptr);
    QString title() const;
    QString detail() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* title_;
    QLabel* detail_;
};

class PromptBuilderHotkeyPanel : public QWidget {
    Q_OBJECT
public:
    PromptBuilderHotkeyPanel(const QString& hotkey, const QString& startLine, const QString& finishLine,
                             QWidget* parent = nullptr);
    QString hotkey() const { return hotkey_; }
    QString startLine() const { return startLine_; }
    QString finishLine() const { return finishLine_; }

private:
    QString hotkey_;
    QString startLine_;
    QString finishLine_;
};

} // namespace ostrel
