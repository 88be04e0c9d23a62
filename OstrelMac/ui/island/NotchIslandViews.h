#pragma once
// The island's widgets, drawn from a state and a layout at the fixed sizes the layout counts
// with: the island view (row band, rail band, expansion host), its rail, and the three expansion
// views with the pager. Every user input leaves as one NotchIslandAction through `onAction`; the
// views never change the state themselves. GUI thread only.

#include "ui/island/NotchIslandState.h"
#include "ui/parts/ClockAnimation.h"
#include "ui/widgets/WaveWidgetView.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLineEdit;

namespace ostrel {

class WaveBarsView;
using NotchIslandActionHandler = std::function<void(const NotchIslandAction&)>;

// A painted control: draws itself through `paint`, reports clicks and the pointer entering and
// leaving. The whole rectangle is the hit area.
class NotchIslandControl : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&, const QRectF&, bool hovered)>;
    NotchIslandControl(QWidget* parent, Paint paint, std::function<void()> onClick = {});

    std::function<void()> onClick;
    std::function<void()> onEnter;
    std::function<void()> onLeave;
    // A control that takes no clicks and no hover (a frozen label, a dimmed button).
    void setInteractive(bool interactive);
    bool isInteractive() const { return interactive_; }
    // Tooltip and accessible name together.
    void setHelp(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Paint paint_;
    bool hovered_ = false;
    bool pressed_ = false;
    bool interactive_ = true;
};

// The 2-point progress line: a track, a fill as wide as the progress, a sliding segment when no
// fraction is known, and a slow pulse past the estimate. It animates only while sliding or
// pulsing, or while its fill eases to a new width.
class NotchIslandRail : public QWidget {
    Q_OBJECT
public:
    NotchIslandRail(QWidget* parent, double progress, bool isIndeterminate, bool isOverEstimate, QColor color);
    void setValues(double progress, bool isIndeterminate, bool isOverEstimate, QColor color);
    bool isAnimating() const;
    double fillWidth() const;
    double fillOpacity() const;
    // The sliding segment's offset now; 0 when determinate.
    double segmentOffset() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void updateTicker();

    double progress_;
    bool isIndeterminate_;
    bool isOverEstimate_;
    QColor color_;
    ClockAnimation fill_;
    Clock::Duration phaseStart_{};
    FrameTicker ticker_;
};

class NotchIslandView : public QWidget {
    Q_OBJECT
public:
    explicit NotchIslandView(QWidget* parent = nullptr);

    // Draws `state` in `layout`; the same values again change nothing.
    void setContent(const NotchIslandState& state, const NotchIslandLayout& layout);
    // The levels go to the bars only: nothing else is rebuilt.
    void setWaveformLevels(const QList<float>& levels);
    NotchIslandActionHandler onAction;

    const std::optional<NotchIslandState>& shownState() const { return state_; }
    WaveBarsView* waveBars() const { return bars_; }
    NotchIslandRail* rail() const { return rail_; }
    QWidget* expansionView() const { return expansion_; }
    // How often the content was built, for checking that an unchanged state builds nothing.
    int buildCount() const { return buildCount_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void buildRow(double width);
    void buildExpansion(double width);
    void send(const NotchIslandAction& action);

    std::optional<NotchIslandState> state_;
    std::optional<NotchIslandLayout> layout_;
    QList<float> levels_;
    QList<QPointer<QWidget>> rowItems_;
    QPointer<WaveBarsView> bars_;
    QPointer<NotchIslandRail> rail_;
    QPointer<QWidget> expansion_;
    int buildCount_ = 0;
    bool hasRail_ = false;
};

class NotchIslandAttachmentsView : public QWidget {
    Q_OBJECT
public:
    NotchIslandAttachmentsView(QWidget* parent, NotchIslandAccent accent, const NotchIslandAttachmentsPanel& panel,
                               NotchIslandActionHandler onAction);
};

class NotchIslandRetainedResultView : public QWidget {
    Q_OBJECT
public:
    NotchIslandRetainedResultView(QWidget* parent, NotchIslandAccent accent,
                                  const NotchIslandRetainedResultPanel& panel, NotchIslandActionHandler onAction);
};

class NotchIslandPaginationBar : public QWidget {
    Q_OBJECT
public:
    NotchIslandPaginationBar(QWidget* parent, double width, const QString& rangeLabel, int pageIndex, int pageCount,
                             std::function<void(int)> onPage);
    NotchIslandControl* previousButton() const { return previous_; }
    NotchIslandControl* nextButton() const { return next_; }

private:
    NotchIslandControl* previous_ = nullptr;
    NotchIslandControl* next_ = nullptr;
};

// Kept while the destination menu stays open, so the search field keeps its text, focus and
// cursor across the refreshes its own typing causes.
class NotchIslandDestinationPanelView : public QWidget {
    Q_OBJECT
public:
    NotchIslandDestinationPanelView(QWidget* parent, NotchIslandAccent accent, NotchIslandActionHandler onAction);
    // Lays the panel out for `columns` columns; the search field takes the model's query only
    // the first time (when the panel comes on screen).
    void setPanel(const NotchIslandDestinationPanel& panel, int columns);
    QLineEdit* searchField() const { return search_; }
    QWidget* gridArea() const { return body_; }

private:
    NotchIslandAccent accent_;
    NotchIslandActionHandler onAction_;
    QLineEdit* search_ = nullptr;
    QWidget* body_ = nullptr;
    std::optional<NotchIslandDestinationPanel> panel_;
    // The row highlighted when last drawn, told the highlight is gone when it disappears.
    std::optional<QuickAnswerDestination> highlightedRow_;
};

} // namespace ostrel
