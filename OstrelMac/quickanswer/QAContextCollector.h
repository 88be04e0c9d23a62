#pragma once
// What a Quick Answer question is asked in, within the context-sharing setting: the frontmost
// window and application, the selection, the browser and document addresses, the question's
// screenshots (then deleted) and, when it brought none, a picture of the frontmost window.
// Minimal sharing keeps only the selection and the screenshots. Never fails: what cannot be
// read is left out.

#include "backend/QAContext.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <optional>

namespace ostrel {

// How the collector reads the frontmost application's selection: the selection reader by
// default; an installed one (ServiceRegistry) replaces it, for tests that script no selection.
class QASelectionReading {
public:
    virtual ~QASelectionReading() = default;
    virtual QCoro::Task<std::optional<QString>> readSelectedText(qint32 pid) = 0;
};

class QAContextCollector {
public:
    static constexpr int roiMaxDimension = 1920;
    static constexpr double roiJPEGQuality = 0.8;
    static constexpr int windowScreenshotMaxDimension = 1280;
    static constexpr double windowScreenshotQuality = 0.75;

    // GUI thread. The files at the paths are deleted, used or not.
    static QCoro::Task<QAContext> collect(std::optional<QString> screenshotPath, QStringList roiImagePaths);
};

} // namespace ostrel
