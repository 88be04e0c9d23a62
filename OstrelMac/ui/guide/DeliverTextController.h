#pragma once
// The guide's practice delivery field: a rich-text box inside the guide window that stands in
// for another application's text field. Clicking it arms it; while it is armed and its window is
// the active one, a dictation turn's text and image thumbnails go into it at the caret instead of
// being typed into another application.

#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QTextEdit>
#include <QUrl>

#include <functional>

namespace ostrel {

class GuideFocusableTextView;

class DeliverTextController : public ObservableObject {
    Q_OBJECT
public:
    struct DeliveryResult {
        bool textInserted = false;
        int imagesRequested = 0;
        int imagesInserted = 0;
        friend bool operator==(const DeliveryResult&, const DeliveryResult&) = default;
    };

    explicit DeliverTextController(QObject* parent = nullptr);

    // The field holds content: a delivery went in, or the user's edits left it non-empty.
    Published<bool> hasDeliveredResult{this, false};
    // Shown as the armed target (the host draws a highlighted border).
    Published<bool> isTargetArmed{this, false};
    // The gate deliver() and the dictation's delivery step test.
    bool isDeliveryTargetArmed = false;

    GuideFocusableTextView* textView() const { return textView_; }
    // Lets go of the previous view's notifications, then follows the new view's.
    void setTextView(GuideFocusableTextView* view);

    // The controller armed last, or the one that last became non-empty by editing.
    static DeliverTextController* activeController();

    void armDeliveryTarget();
    DeliveryResult deliver(const QString& text, const QList<QUrl>& imageURLs);
    void reset();

    // Whether the delivery step may hand a turn to this field now: a live, armed view whose
    // window is the active one. A turn spoken while another window of ours is in front goes the
    // ordinary way.
    bool takesDelivery() const;

    // An image of `size` shrunk into a 220 × 140 box, never enlarged, at least 1 × 1.
    static QSize thumbnailSize(QSizeF size);

private:
    void textDidChange();
    void selectionDidChange();

    QPointer<GuideFocusableTextView> textView_;
    QList<QMetaObject::Connection> viewConnections_;
    bool inserting_ = false;
};

// The field's text view: reports clicks and focus so the field arms itself.
class GuideFocusableTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit GuideFocusableTextView(QWidget* parent = nullptr);
    std::function<void()> onActivate;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

// The wrapper a host places inside its own frame and border.
class GuideDeliverRichTextView : public QWidget {
    Q_OBJECT
public:
    explicit GuideDeliverRichTextView(DeliverTextController* controller, QWidget* parent = nullptr);
    GuideFocusableTextView* textView() const { return textView_; }

private:
    QPointer<DeliverTextController> controller_;
    GuideFocusableTextView* textView_;
};

} // namespace ostrel
