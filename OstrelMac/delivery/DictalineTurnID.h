#pragma once
// One turn of the dictation delivery session: its session id and the session's generation.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace ostrel {

struct DictalineTurnID {
    std::optional<QString> sessionID;
    quint64 generation = 0;

    friend bool operator==(const DictalineTurnID&, const DictalineTurnID&) = default;
};

} // namespace ostrel
