#pragma once
// The stage of the feature pages that shows a tutorial clip of the application's resources (or a
// placeholder when the clip is not there).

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

} // namespace ostrel
