#include "support/platform/PrivatePulseAudio.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace ostrel::test {

namespace {

// One sink, and the microphone that hears it. The remapped source is an ordinary source, not a
// monitor, so it is listed and chosen as a real microphone would be.
QByteArray configuration(const QString& socket) {
    return QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                          "load-module module-null-sink sink_name=speaker rate=48000 channels=2\n"
                          "load-module module-remap-source master=speaker.monitor source_name=microphone "
                          "source_properties=device.description=Microphone\n"
                          "set-default-sink speaker\n"
                          "set-default-source microphone\n")
        .arg(socket)
        .toUtf8();
}

} // namespace

std::unique_ptr<PrivatePulseAudio> PrivatePulseAudio::start() {
    std::unique_ptr<PrivatePulseAudio> pulse(new PrivatePulseAudio);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        pulse->failure_ = QStringLiteral("no PulseAudio here (pulseaudio and pulseaudio-utils are not installed)");
        return pulse;
    }
    if (!pulse->folder_.isValid()) {
        pulse->failure_ = QStringLiteral("no folder for the PulseAudio daemon");
        return pulse;
    }
    const QDir folder(pulse->folder_.path());
    folder.mkpath(QStringLiteral("run"));
    QFile::setPermissions(folder.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(folder.filePath(QStringLiteral("default.pa")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(configuration(folder.filePath(QStringLiteral("run/native")))) < 0) {
        pulse->failure_ = QStringLiteral("could not write the PulseAudio configuration");
        return pulse;
    }
    config.close();

    // Its own home and runtime folder: nothing of a user's session is read or written.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    pulse->daemon_ = std::make_unique<QProcess>();
    pulse->daemon_->setProcessEnvironment(env);
    pulse->daemon_->setProcessChannelMode(QProcess::MergedChannels);
    pulse->daemon_->start(program, {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                    QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                                    QStringLiteral("--log-target=stderr"), QStringLiteral("-F"), config.fileName()});
    if (!pulse->daemon_->waitForStarted(5000)) {
        pulse->failure_ = QStringLiteral("the PulseAudio daemon did not start: ") + pulse->daemon_->errorString();
        return pulse;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && pulse->daemon_->state() == QProcess::Running) {
        if (pulse->run(QStringLiteral("pactl"),
                       {QStringLiteral("--server=") + pulse->server(), QStringLiteral("info")}))
            return pulse;
        pulse->daemon_->waitForFinished(100);
    }
    pulse->failure_ = QStringLiteral("the PulseAudio daemon did not answer: ") +
                      QString::fromLocal8Bit(pulse->daemon_->readAll()).trimmed();
    return pulse;
}

// A microphone is never digitally silent (a room and a preamplifier give it a hiss), and the
// recording manager takes an input without a sound for a dead one: a quiet hiss plays all along,
// streamed from sox into the speaker. Its short latency keeps the speaker rendering in short
// blocks, as a sound card's microphone delivers: left to itself the null sink renders seconds at
// once.
bool PrivatePulseAudio::startRoomTone() {
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) return false;
    const QStringList raw = {QStringLiteral("-t"), QStringLiteral("raw"),
                             QStringLiteral("-r"), QStringLiteral("8000"),
                             QStringLiteral("-c"), QStringLiteral("1"),
                             QStringLiteral("-b"), QStringLiteral("16"),
                             QStringLiteral("-e"), QStringLiteral("signed-integer")};
    noise_ = std::make_unique<QProcess>();
    roomTone_ = std::make_unique<QProcess>();
    noise_->setStandardOutputProcess(roomTone_.get());
    roomTone_->setProcessEnvironment(clientEnvironment());
    noise_->start(QStringLiteral("sox"),
                  QStringList{QStringLiteral("-R"), QStringLiteral("-n")} + raw +
                      QStringList{QStringLiteral("-"), QStringLiteral("synth"), QStringLiteral("3600"),
                                  QStringLiteral("whitenoise"), QStringLiteral("vol"), QStringLiteral("0.0005")});
    roomTone_->start(QStringLiteral("pacat"),
                     {QStringLiteral("--playback"), QStringLiteral("--device=speaker"), QStringLiteral("--raw"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"), QStringLiteral("--channels=1"),
                      QStringLiteral("--latency-msec=20")});
    // Playing once the server lists its stream.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && roomTone_->state() != QProcess::NotRunning) {
        QProcess list;
        list.setProcessEnvironment(clientEnvironment());
        list.start(QStringLiteral("pactl"),
                   {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        if (list.waitForFinished(5000) && !list.readAllStandardOutput().trimmed().isEmpty()) return true;
        roomTone_->waitForFinished(50);
    }
    return false;
}

QProcessEnvironment PrivatePulseAudio::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    addTo(env);
    return env;
}

PrivatePulseAudio::~PrivatePulseAudio() {
    for (QProcess* p : {player_.get(), noise_.get(), roomTone_.get(), daemon_.get()}) {
        if (!p || p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
}

std::unique_ptr<PrivatePulseAudio> PrivatePulseAudio::attach(const QString& server) {
    std::unique_ptr<PrivatePulseAudio> pulse(new PrivatePulseAudio);
    pulse->attached_ = server;
    if (server.isEmpty()) pulse->failure_ = QStringLiteral("no PulseAudio server named");
    return pulse;
}

qint64 PrivatePulseAudio::processId() const { return daemon_ ? daemon_->processId() : 0; }

QString PrivatePulseAudio::server() const {
    if (!attached_.isEmpty()) return attached_;
    return QStringLiteral("unix:") + QDir(folder_.path()).filePath(QStringLiteral("run/native"));
}

void PrivatePulseAudio::useInThisProcess() const {
    qputenv("PULSE_SERVER", server().toLocal8Bit());
    settleMicrophone();
}

void PrivatePulseAudio::settleMicrophone() const {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    for (int attempt = 0; attempt < 5; ++attempt) {
        QAudioSource source(device, device.preferredFormat());
        QElapsedTimer waited;
        waited.start();
        QIODevice* io = source.start();
        if (!io) return;
        qint64 firstBytesAfter = -1;
        while (firstBytesAfter < 0 && waited.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!io->readAll().isEmpty()) firstBytesAfter = waited.elapsed();
        }
        source.stop();
        if (firstBytesAfter >= 0 && firstBytesAfter < 300) return;
    }
}

void PrivatePulseAudio::addTo(QProcessEnvironment& env) const { env.insert(QStringLiteral("PULSE_SERVER"), server()); }

bool PrivatePulseAudio::run(const QString& program, const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::optional<QString> PrivatePulseAudio::pactl(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool PrivatePulseAudio::play(const QString& wavPath) {
    startPlaying(wavPath);
    return waitForPlayed();
}

void PrivatePulseAudio::startPlaying(const QString& wavPath) {
    player_ = std::make_unique<QProcess>();
    player_->setProcessEnvironment(clientEnvironment());
    player_->setProcessChannelMode(QProcess::MergedChannels);
    player_->start(QStringLiteral("paplay"),
                   {QStringLiteral("--device=speaker"), QStringLiteral("--latency-msec=20"), wavPath});
}

bool PrivatePulseAudio::isPlaying() const { return player_ && player_->state() != QProcess::NotRunning; }

bool PrivatePulseAudio::waitForPlayed() {
    if (!player_) return false;
    if (player_->state() != QProcess::NotRunning) player_->waitForFinished(60000);
    const bool played = player_->state() == QProcess::NotRunning && player_->exitStatus() == QProcess::NormalExit &&
                        player_->exitCode() == 0;
    if (!played) ADD_FAILURE() << "paplay failed: " << player_->readAll().toStdString();
    player_.reset();
    return played;
}

} // namespace ostrel::test
