#pragma once
// The island panel at the top of the screen that shows a turn while it records and processes. For
// now whether it shows a turn and the count of its presentations; GUI thread.

#include "runtime/ObservableObject.h"

#include <QString>
#include <optional>

namespace ostrel {

class NotchIslandController : public ObservableObject {
    Q_OBJECT
public:
    // What the island shows: the turn of a session.
    struct Presentation {
        QString sessionID;
    };

    using ObservableObject::ObservableObject;
    static NotchIslandController& shared();

    // Shows the turn, or dismisses the island (its panel is closed) with nothing.
    void present(std::optional<Presentation> presentation);
    bool hasPanel() const { return current_.has_value(); }
    const std::optional<Presentation>& currentPresentation() const { return current_; }
    quint64 presentationGeneration() const { return presentationGeneration_; }

private:
    std::optional<Presentation> current_;
    quint64 presentationGeneration_ = 0;
};

} // namespace ostrel
