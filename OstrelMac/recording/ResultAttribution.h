#pragma once
// What a submitted turn carries to its result, captured on the GUI thread at submission: the
// history it belongs to, the namespace context generation (late results are recognised by it)
// and the turn's inputs a retry needs.

#include "backend/QAContext.h"
#include "backend/T4CaptureBundle.h"
#include "backend/T4RefineResponseData.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace ostrel {

class NamespaceHistory;

struct ResultAttribution {
    std::shared_ptr<NamespaceHistory> historyStore;
    quint64 contextGeneration = 0;
    std::optional<QByteArray> audioWAV;
    std::optional<QDateTime> recordingStartedAt;
    std::optional<QAContext> qaContext;
    std::optional<QList<T4LocalResourceCandidate>> t4Resources;
    std::optional<QList<T4ReferenceSelection>> t4References;
    std::optional<T4CaptureBundle> t4CaptureBundle;
    std::optional<QList<QString>> t4Timeline;
    std::optional<QString> t4SessionId;
    // The processing turn the result belongs to; a result of any other turn is not shown.
    std::optional<QUuid> turnID;
};

} // namespace ostrel
