#pragma once
// On-device text recognition of images. The engine lives above the platform layer; the program
// installs it into Devices, tests install a scripted one.

#include "runtime/Task.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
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
    // The start of the file's text, for a caller that keeps only its first `characters`
    // user-perceived characters: the text in reading order, which may end soon after them (the
    // whole text when `characters` is below 0). Cancelled, it ends early with the text it had
    // read in order by then. Finished (`finish` cancelled), it reads nothing more and ends at
    // once with that text; an engine that keeps what it read may still end what it was reading,
    // for a later reading of the same picture. An engine that cannot stop early reads it all.
    virtual QCoro::Task<QString> recognizeLeadingText(QString path, qsizetype characters, CancellationToken token,
                                                      CancellationToken finish) {
        (void)characters;
        (void)token;
        (void)finish;
        return recognizeText(std::move(path));
    }
    // The same for a picture in memory (a window's, as captured). By default its PNG encoding,
    // made off the calling thread, is read whole.
    virtual QCoro::Task<QString> recognizeLeadingImage(QImage image, qsizetype characters, CancellationToken token,
                                                       CancellationToken finish);
};

} // namespace ostrel
