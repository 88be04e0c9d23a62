#pragma once
// The progress block under an agent's answer: a status row (state icon, status text, elapsed
// seconds, activity toggle), a note line for stalled, stopped or failed runs, and an activity
// panel listing the run's tools and, behind a second toggle, the thinking text. It only shows
// its copy of the progress. While the run is live it redraws once a second on the clock.

#include "providers/QuickAnswerProgress.h"
#include "runtime/Clock.h"

#include <QColor>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class Loc;
class LineText;
class SymbolView;
class SpinnerView;

class QuickAnswerProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelHeightCap = 200;

    QuickAnswerProgressView(Loc& loc, QuickAnswerProgress progress, bool hasAnswer, bool wasNotSent,
                            QWidget* parent = nullptr);
    ~QuickAnswerProgressView() override;

    // A fresh copy of the progress; a new run id closes both disclosures.
    void setProgress(QuickAnswerProgress progress, bool hasAnswer, bool wasNotSent);
    const QuickAnswerProgress& progress() const { return progress_; }

    bool detailsExpanded() const { return detailsExpanded_; }
    bool thinkingExpanded() const { return thinkingExpanded_; }
    void setDetailsExpanded(bool expanded);
    void setThinkingExpanded(bool expanded);
    bool isTicking() const { return ticking_; }

    // What the block shows now (the tick's time while live).
    QString statusText() const;
    QString elapsedText() const;
    QString statusSymbol() const; // empty while the spinner shows
    QColor statusColor() const;
    std::optional<QString> noteText() const;
    QString toolStatusText(const QuickAnswerToolActivity& activity) const;
    int panelHeight() const { return panelHeight(progress_, thinkingExpanded_); }

    // The rules behind the above, for a given reference time.
    static QDateTime referenceTime(const QuickAnswerProgress& progress, const QDateTime& now);
    static QString statusSymbol(const QuickAnswerProgress& progress, const QDateTime& now);
    static QString statusText(const Loc& loc, const QuickAnswerProgress& progress, bool wasNotSent,
                              const QDateTime& now);
    static QColor statusColor(const QuickAnswerProgress& progress);
    static std::optional<QString> noteText(const Loc& loc, const QuickAnswerProgress& progress, const QDateTime& now);
    static QString toolStatusText(const Loc& loc, const QuickAnswerProgress& progress,
                                  const QuickAnswerToolActivity& activity);
    static int panelHeight(const QuickAnswerProgress& progress, bool thinkingExpanded);
    static QString toolSymbol(QuickAnswerToolKind kind);

private:
    QDateTime now() const;
    void restartTicking();
    void refreshStatus();
    void rebuildPanel();

    Loc& loc_;
    QuickAnswerProgress progress_;
    bool hasAnswer_ = false;
    bool wasNotSent_ = false;
    bool detailsExpanded_ = false;
    bool thinkingExpanded_ = false;
    bool ticking_ = false;
    TimerHandle tick_;

    QFrame* divider_ = nullptr;
    QWidget* statusRow_ = nullptr;
    SymbolView* icon_ = nullptr;
    SpinnerView* spinner_ = nullptr;
    LineText* status_ = nullptr;
    LineText* elapsed_ = nullptr;
    QAbstractButton* detailsToggle_ = nullptr;
    LineText* detailsLabel_ = nullptr;
    SymbolView* detailsChevron_ = nullptr;
    QLabel* note_ = nullptr;
    QScrollArea* panel_ = nullptr;
};

} // namespace ostrel
