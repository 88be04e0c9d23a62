#pragma once
// One screen frame captured during a dictation turn (the frontmost window), sent with its request.

#include <QByteArray>
#include <QDateTime>

namespace ostrel {

struct DictalineFrame {
    QByteArray imageData; // encoded image of the window
    QDateTime capturedAt;
};

} // namespace ostrel
