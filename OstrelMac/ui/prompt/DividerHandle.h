#pragma once
// The grip below the prompt editor: dragging it up or down changes the editor's height, which
// the panel keeps. Dragging up shrinks the editor down to `minHeight`; dragging down grows it
// without a bound of its own. Each step is the pointer's movement since the previous one, so
// upward movement past the limit is not kept.

#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

class DividerHandle : public QWidget {
    Q_OBJECT
public:
    explicit DividerHandle(QWidget* parent = nullptr);

    // The bound height: read and written on every step of a drag.
    std::function<double()> editorHeight;
    std::function<void(double)> setEditorHeight;
    double minHeight = 80;

    // One step of a drag: `delta` points, positive when the pointer moved up.
    void drag(double delta);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> lastY_; // in the window, y down
};

} // namespace ostrel
