#pragma once
// The two memory notices. The awareness notice is a light card saying memory is on; a click
// anywhere on it closes it. The memory-updated notice is a dark pill; pressing it opens the main
// window's memory page on that memory and closes the notice. Closing is the window manager's,
// through `onDismiss`.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace ostrel {

class Loc;
class LineText;

class MemoryAwarenessNoticeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int noticeWidth = 330;

    MemoryAwarenessNoticeView(Loc& loc, std::function<void()> onDismiss, QWidget* parent = nullptr);

    QString titleText() const;
    QString bodyText() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refreshTexts();

    Loc& loc_;
    std::function<void()> onDismiss_;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
};

class MemoryUpdatedNoticeView : public QAbstractButton {
    Q_OBJECT
public:
    MemoryUpdatedNoticeView(Loc& loc, QString memoryID, std::function<void()> onDismiss, QWidget* parent = nullptr);

    const QString& memoryID() const { return memoryID_; }
    // Reveals the memory on the main window's memory page, then closes the notice.
    void openMemoryPage();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Loc& loc_;
    QString memoryID_;
    std::function<void()> onDismiss_;
};

} // namespace ostrel
