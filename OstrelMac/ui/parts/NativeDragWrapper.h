#pragma once
// Wraps a view so that it can be dragged out as a file, or clicked. A press that moves the
// pointer more than 3 points is a drag, never a click: it starts a drag of the file (when one is
// given and still exists) pictured by the file's icon. A press released without such a move is
// a click. The pointer is an open hand over a draggable file and a pointing hand otherwise.

#include <QPointF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

class NativeDragWrapper : public QWidget {
    Q_OBJECT
public:
    // `content` becomes the wrapper's child, filling it.
    NativeDragWrapper(std::optional<QString> filePath, QString fileName, std::function<void()> onClick,
                      QWidget* content, QWidget* parent = nullptr);

    const std::optional<QString>& filePath() const { return filePath_; }
    const QString& fileName() const { return fileName_; }
    QWidget* content() const { return content_; }

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void startDrag();

    std::optional<QString> filePath_;
    QString fileName_;
    std::function<void()> onClick_;
    QWidget* content_;
    std::optional<QPointF> pressPoint_;
    bool moved_ = false;
};

} // namespace ostrel
