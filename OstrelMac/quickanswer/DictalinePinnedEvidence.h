#pragma once
// What a dictation turn's pointing step pins for one spoken mention: the attention frame the user
// looked at, where the gaze was in it, the image to locate the referent in and, when the frame
// cache is encoding one, the same frame at full resolution. Copied by value; the JPEG bytes are
// shared, never changed.

#include "backend/QAPointCodable.h"
#include "backend/QuickAnswerAttentionEvidence.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

// A frame at full resolution, as JPEG.
struct NativeAttentionFrame {
    QByteArray jpeg;
    qint64 width = 0;
    qint64 height = 0;

    friend bool operator==(const NativeAttentionFrame&, const NativeAttentionFrame&) = default;
};

// Either a running (or finished) encoding of the native frame, or none to be had.
struct DictalineNativeFrameSource {
    std::optional<TaskHandle<std::optional<NativeAttentionFrame>>> encoding;

    static DictalineNativeFrameSource unavailable() { return {}; }
    static DictalineNativeFrameSource encodingTask(TaskHandle<std::optional<NativeAttentionFrame>> task) {
        return {std::move(task)};
    }
    bool isEncoding() const { return encoding.has_value(); }
};

struct DictalinePinnedEvidence {
    QString frameID;
    double capturedAtSec = 0;
    VisualFrameContext windowContext;
    QAPointCodable gazePointInFrame; // normalised to the frame
    QByteArray locatorImageJPEG;     // uploaded for locating
    qint64 locatorWidth = 0;
    qint64 locatorHeight = 0;
    DictalineNativeFrameSource nativeSource;
    bool mappingIsIdentity = true;
};

} // namespace ostrel
