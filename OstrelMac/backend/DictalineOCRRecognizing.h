#pragma once
// How recording and its neighbours read the text of an image file without knowing the engine.

#include <QCoro/QCoroTask>
#include <QString>

namespace ostrel {

class DictalineOCRRecognizing {
public:
    virtual ~DictalineOCRRecognizing() = default;

    // The text read in the image file at `path`: one line per recognised text line, joined with
    // "\n"; empty when the file cannot be decoded or shows no text. Throws only when the
    // recognition itself fails. Never blocks the caller's thread; resumes on it.
    virtual QCoro::Task<QString> recognizeText(QString path) = 0;
};

} // namespace ostrel
