#pragma once
// A PulseAudio daemon of the test's own, so the real microphone road (Qt Multimedia on an audio
// server) can be recorded from without a sound card or the user's session:
//
//   auto pulse = test::PrivatePulseAudio::start();
//   if (!pulse->isRunning()) GTEST_SKIP() << pulse->failure().toStdString();
//   pulse->useInThisProcess();     // before anything in this process asks Qt for audio devices
//   pulse->play(wavPath);          // heard by whoever records the default input
//
// The daemon runs in its own runtime folder with one null sink "speaker" and a source
// "microphone" remapped from the sink's monitor as the default input: what is played into the
// speaker is what the microphone hears, at real time, over a quiet hiss.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QProcess;

namespace ostrel::test {

class PrivatePulseAudio {
public:
    // Starts a daemon and waits until it answers; a failed start gives one whose failure() says why.
    static std::unique_ptr<PrivatePulseAudio> start();
    // The daemon another process started, at `server` (for a child process of a test).
    static std::unique_ptr<PrivatePulseAudio> attach(const QString& server);
    ~PrivatePulseAudio();
    PrivatePulseAudio(const PrivatePulseAudio&) = delete;
    PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

    bool isRunning() const { return failure_.isEmpty(); }
    QString failure() const { return failure_; }
    // The server address ("unix:<socket>") clients are given in PULSE_SERVER.
    QString server() const;
    // The daemon's process (0 for one another process started).
    qint64 processId() const;
    // Points this process's audio clients at the daemon and records from it once. Qt connects once
    // per process, on its first look at the audio devices, so this comes before that.
    void useInThisProcess() const;
    // The first recording after a quiet while makes the null sink change its latency, which it
    // does only after the long block it is rendering: up to two seconds without a byte, which no
    // sound card's microphone takes. This records until a recording gets its audio at once, so
    // the next one starts as it would on a sound card. From the main thread of this process.
    void settleMicrophone() const;
    // Adds the daemon's address to a child's environment.
    void addTo(QProcessEnvironment& env) const;
    // Runs pactl against the daemon; its standard output, or none when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const;

    // Plays a WAV file into the speaker and returns once it has been played (false with the
    // player's message on the test log when it failed).
    bool play(const QString& wavPath);
    // Starts playing without waiting; finish with waitForPlayed().
    void startPlaying(const QString& wavPath);
    bool waitForPlayed();
    bool isPlaying() const;

private:
    PrivatePulseAudio() = default;
    bool run(const QString& program, const QStringList& arguments) const;
    bool startRoomTone();
    QProcessEnvironment clientEnvironment() const;

    QTemporaryDir folder_;
    QString attached_; // the server of a daemon this one did not start
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> player_;
    std::unique_ptr<QProcess> noise_, roomTone_;
    QString failure_;
};

} // namespace ostrel::test
