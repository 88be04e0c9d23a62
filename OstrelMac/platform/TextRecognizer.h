#pragma once
// On-device text recognition of images. The engine lives above the platform layer; the program
// installs it into Devices, tests install a scripted one.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace ostrel {

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The text read in the image file at `path`: one line per recognised text line, joined with
    // "\n"; empty when the file cannot be decoded or shows no text. Throws only when the
    // recognition itself fails. Never blocks the caller's thread; resumes on it.
    virtual QCoro::Task<QString> recognizeText(QString path) = 0;
    // The same for an image already read (its encoded bytes): for a file the program keeps, read
    // through the stored-file reader, which no link or FIFO in its place gets past.
    virtual QCoro::Task<QString> recognizeImageData(QByteArray image) = 0;
};

} // namespace ostrel
