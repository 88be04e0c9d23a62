#pragma once
// The island panel at the top of the screen that shows a turn while it records and processes. For
// now whether it shows a turn and the count of its presentations; GUI thread.

#include "platform/WindowServer.h"
#include "runtime/ObservableObject.h"

#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class NotchIslandController : public ObservableObject {
    Q_OBJECT
public:
    // What the island shows: the turn of a session.
    struct Presentation {
        QString sessionID;
    };

    enum class Mode { dictation, quickAnswer };

    using ObservableObject::ObservableObject;
    static NotchIslandController& shared();

    // The recording or processing row of a turn. The island stays on the screen it was anchored
    // to unless a screen is given.
    void showRecording(bool isQuickAnswer, std::optional<Screen> screen);
    void showProcessing(bool isQuickAnswer, std::optional<QString> ownerSessionID, std::optional<Screen> screen);
    // Clears the turn and closes the panel.
    void dismiss(bool force);
    const std::optional<Mode>& mode() const { return mode_; }
    const std::optional<QString>& ownerSessionID() const { return ownerSessionID_; }
    bool isProcessing() const { return processing_; }
    const std::optional<Screen>& anchorScreen() const { return anchorScreen_; }

    // Whether a view draws the island on screen; the view that does attaches itself. Without
    // one the widget window manager keeps the recording and processing widgets for every turn,
    // so that a recording is never without feedback.
    void setSurfaceAttached(bool attached) { surfaceAttached_ = attached; }
    bool surfaceAttached() const { return surfaceAttached_; }

    // Shows the turn, or dismisses the island (its panel is closed) with nothing.
    void present(std::optional<Presentation> presentation);
    bool hasPanel() const { return current_.has_value(); }
    const std::optional<Presentation>& currentPresentation() const { return current_; }
    quint64 presentationGeneration() const { return presentationGeneration_; }

    // The actions on a retained dictation result, carried out by whoever holds the turn (the
    // recording manager installs the handler); nothing happens without one.
    enum class RetainedResultAction { deliverRetainedToCurrentInput, redeliverRetainedResult };
    void handle(RetainedResultAction action) {
        if (retainedResultHandler) retainedResultHandler(action);
    }
    std::function<void(RetainedResultAction)> retainedResultHandler;

private:
    void show(bool isQuickAnswer, std::optional<QString> ownerSessionID, std::optional<Screen> screen, bool processing);

    std::optional<Presentation> current_;
    std::optional<Mode> mode_;
    std::optional<QString> ownerSessionID_;
    bool processing_ = false;
    std::optional<Screen> anchorScreen_;
    quint64 presentationGeneration_ = 0;
    bool surfaceAttached_ = false;
};

} // namespace ostrel
