#pragma once
// The answer of one Quick Answer turn as it streams in: the text so far and whether more is
// coming. The backend's streams drive it; views observe it. Main thread only.

#include "backend/QAStreamReceiving.h"
#include "runtime/Published.h"

#include <QString>

namespace ostrel {

class QAStreamViewModel : public QAStreamReceiving {
public:
    explicit QAStreamViewModel(QObject* parent = nullptr);

    Published<QString> answer{this};
    Published<bool> isStreaming{this, true};

    void appendChunk(const QString& text) override;
    void endStreaming() override;
};

} // namespace ostrel
