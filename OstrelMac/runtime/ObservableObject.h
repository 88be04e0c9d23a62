#pragma once
// A model whose views redraw when any of its published values changes.

#include <QObject>

namespace ostrel {

class ObservableObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Emitted after any owned Published value really changed (views re-read the model).
    void changed();
};

} // namespace ostrel
