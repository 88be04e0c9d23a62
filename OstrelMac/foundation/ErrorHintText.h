#pragma once
// What the error hint shows for a presentation: the localised title, the body (the error's
// message text and the additional message, each trimmed, the non-empty ones on their own
// lines) and one labelled button per action.

#include "foundation/UserFacingError.h"

#include <QList>
#include <QString>

namespace ostrel {

class Loc;

struct ErrorHintText {
    struct Button {
        ErrorActionKind kind;
        QString label;
    };

    QString title;
    QString body;
    QList<Button> buttons; // primary first

    // Reads the localisation: call on the GUI thread.
    static ErrorHintText make(const ErrorPresentation& presentation, const Loc& loc);
};

} // namespace ostrel
