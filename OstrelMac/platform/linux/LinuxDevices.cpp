#include "platform/linux/LinuxDevices.h"

#include "platform/linux/QtAudioEngine.h"
#include "runtime/Bundle.h"
#include "runtime/Executor.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

namespace ostrel {

LinuxDevices::LinuxDevices(bool displayReachable, QObject* parent)
    : Devices(parent), mediaDevices_(new QMediaDevices(this)), displayReachable_(displayReachable) {
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &Devices::defaultInputDeviceChanged);
}

void LinuxDevices::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    if (auto main = Executor::main()) main->post([completion = std::move(completion)] { completion(true); });
}

std::optional<QString> LinuxDevices::defaultInputDeviceName() const {
    const QAudioDevice device = currentDefaultAudioInput();
    if (device.isNull()) return std::nullopt;
    return device.description();
}

// The name above is found for any input Qt lists (the server's default among them, else its
// first): whether there is one needs no question to the server.
bool LinuxDevices::hasDefaultInputDevice() const {
    return !QMediaDevices::defaultAudioInput().isNull() || !QMediaDevices::audioInputs().isEmpty();
}

std::unique_ptr<AudioEngine> LinuxDevices::makeAudioEngine() {
    return std::make_unique<QtAudioEngine>(makeMicrophoneSource());
}

bool LinuxDevices::endAudioInput(Clock::Duration grace) { return QtAudioEngine::endAudioThreads(grace); }

std::optional<QString> LinuxDevices::speechModelPath() const {
    return Bundle::main().resourcePath(QStringLiteral("silero_vad.onnx"));
}

QString LinuxDevices::hardwareModel() const {
    QFile product(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (product.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(product.readAll()).trimmed();
        if (!name.isEmpty()) return name;
    }
    return QStringLiteral("Linux");
}

} // namespace ostrel
