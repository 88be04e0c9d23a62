#pragma once
// Watches what the user selects inside a conversation widget's own window: at each release of
// the left mouse button or of a key there, one main-queue turn later, the selected text (of the
// focused text view, else read through accessibility from this process) goes with the
// conversation's id to the installed handler, which keeps it as material of the next question.
// Main thread only; the window and the monitor are held weakly across the posted capture.

#include "capture/SelectionStrategy.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <optional>

namespace ostrel {

class QuickAnswerInternalSelectionMonitor : public QObject {
    Q_OBJECT
public:
    // Gets the text as read (untrimmed) and the conversation id.
    using SelectionHandler = std::function<void(const QString& text, const QString& conversationID)>;
    static inline const QString applicationName = QStringLiteral("Ostrel Quick Answer");

    explicit QuickAnswerInternalSelectionMonitor(QObject* parent = nullptr);
    ~QuickAnswerInternalSelectionMonitor() override;

    // Installed by the application; without one selections go nowhere.
    static void setSelectionHandler(SelectionHandler handler);
    static bool hasSelectionHandler();

    // Stops first; then watches `window` for `conversationID`, unless either is missing.
    void start(QWidget* window, const QString& conversationID);
    void stop();
    void captureSelection();
    // The selection of the window's focused text view; none without one or with nothing selected.
    static std::optional<QString> selectedText(const QWidget* window);

    bool isWatching() const { return eventMonitor_ != nullptr; }
    QWidget* window() const { return window_; }
    const QString& conversationID() const { return conversationID_; }
    // The accessibility read of this process, replaceable in tests.
    std::function<std::optional<QString>()> accessibilityRead;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The native window the monitor's filter sits on.
    QPointer<QWindow> eventMonitor_;
    QPointer<QWidget> window_;
    QString conversationID_;
    AXSelectionStrategy axStrategy_;
};

} // namespace ostrel
