#pragma once
// The dark card shown when a turn fails: an accent dot and the error's title, its message, and
// up to two buttons, right-aligned with the primary one last. The card never closes itself: the
// window manager closes it after autoDismissDelay(), on a newer card, or a button's handler does.

#include "foundation/UserFacingError.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;

namespace ostrel {

class Loc;

// A capsule button with the card's look; pressing it only runs `action`.
class ErrorHintButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Prominence { primary, secondary };

    ErrorHintButton(QString title, Prominence prominence, std::function<void()> action, QWidget* parent = nullptr);

    Prominence prominence() const { return prominence_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Prominence prominence_;
    std::function<void()> action_;
};

class ErrorHintView : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 328;

    explicit ErrorHintView(ErrorPresentation presentation, QWidget* parent = nullptr);
    ErrorHintView(ErrorPresentation presentation, Loc& loc, QWidget* parent = nullptr);

    const ErrorPresentation& presentation() const { return presentation_; }

    // Seconds until the window manager closes the card; none while it has a primary action,
    // and none for the cases that wait for the user.
    static std::optional<double> autoDismissDelay(const ErrorPresentation& presentation);
    static QColor accentColor(UserFacingError::Kind kind);
    QColor accentColor() const { return accentColor(presentation_.mappedError.error.kind()); }

    QString titleText() const;
    // The message and the additional message, trimmed, on their own lines; empty for none.
    QString detailText() const;
    static QString buttonTitle(const ErrorActionKind& kind, const Loc& loc);

    // The buttons shown, leading to trailing.
    QList<ErrorHintButton*> buttons() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshTexts();

    ErrorPresentation presentation_;
    Loc& loc_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    QHBoxLayout* buttonLayout_ = nullptr;
};

} // namespace ostrel
