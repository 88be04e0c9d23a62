#pragma once
// The keys of the outermost JSON object of a text, in the order they are written: every "key":
// at depth one. For tests of writers whose key order is observable.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ostrel::test {

inline QStringList topLevelJsonKeys(const QByteArray& json) {
    QStringList keys;
    int depth = 0;
    bool inString = false;
    QString current;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') {
                inString = false;
                if (depth == 1 && i + 1 < json.size() && json[i + 1] == ':') keys << current;
            } else {
                current += QChar(c);
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

} // namespace ostrel::test
