#include "platform/Devices.h"

#include "platform/PlatformError.h"

#include <mutex>

namespace ostrel {

namespace {
class UnavailableTextRecognizer final : public TextRecognizer {
public:
    QCoro::Task<QString> recognizeText(QString) override {
        throw PlatformUnavailableError(QStringLiteral("text recognition"));
        co_return QString();
    }
    QCoro::Task<QString> recognizeImageData(QByteArray) override {
        throw PlatformUnavailableError(QStringLiteral("text recognition"));
        co_return QString();
    }
};
} // namespace

Devices::~Devices() = default;

bool Devices::endAudioInput(Clock::Duration) { return true; }

TextRecognizer& Devices::textRecognizer() const {
    std::lock_guard lock(recognizerMutex_);
    if (!recognizer_) recognizer_ = std::make_shared<UnavailableTextRecognizer>();
    return *recognizer_;
}

std::shared_ptr<TextRecognizer> Devices::installedTextRecognizer() const {
    std::lock_guard lock(recognizerMutex_);
    return recognizer_;
}

void Devices::setTextRecognizer(std::shared_ptr<TextRecognizer> recognizer) {
    std::lock_guard lock(recognizerMutex_);
    recognizer_ = std::move(recognizer);
}

} // namespace ostrel
