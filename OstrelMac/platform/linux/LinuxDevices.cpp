#include "platform/linux/LinuxDevices.h"

#include "platform/linux/QtAudioEngine.h"
#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSysInfo>

namespace ostrel {

namespace {

QString productName() {
    QFile product(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (product.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(product.read(256)).trimmed();
        if (!name.isEmpty()) return name;
    }
    return QStringLiteral("Linux");
}

} // namespace

LinuxDevices::LinuxDevices(bool displayReachable, QObject* parent)
    : Devices(parent), mediaDevices_(new QMediaDevices(this)), displayReachable_(displayReachable) {
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &Devices::defaultInputDeviceChanged);
    // A turn's report names them: read from their files now, so that the GUI thread never does.
    GlobalQueues::utility().async([machine = machine_] {
        QString model = productName();
        QString version = QSysInfo::productVersion();
        std::lock_guard lock(machine->mutex);
        machine->model = std::move(model);
        machine->version = std::move(version);
    });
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
    std::lock_guard lock(machine_->mutex);
    return machine_->model.value_or(QStringLiteral("Linux"));
}

QString LinuxDevices::systemVersion() const {
    std::lock_guard lock(machine_->mutex);
    return machine_->version.value_or(QStringLiteral("unknown"));
}

} // namespace ostrel
