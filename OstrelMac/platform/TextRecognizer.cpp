#include "platform/TextRecognizer.h"

#include "runtime/GlobalQueues.h"

#include <QBuffer>

namespace ostrel {

QCoro::Task<QString> TextRecognizer::recognizeLeadingImage(QImage image, qsizetype characters, CancellationToken token,
                                                           CancellationToken finish) {
    (void)characters;
    (void)token;
    (void)finish;
    auto encode = [image] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    auto encoding = GlobalQueues::utility().run(encode);
    const QByteArray bytes = co_await std::move(encoding);
    auto reading = recognizeImageData(bytes);
    QString text = co_await std::move(reading);
    co_return text;
}

} // namespace ostrel
