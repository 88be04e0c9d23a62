#pragma once
// Turns a recording's accepted audio buffers into an ordered stream of speech and silence
// stretches for the annotation turn, off the audio thread and off the GUI thread. Buffers are
// gathered into batches of 0.2 s on the adapter's serial worker queue and classified there by
// the streaming speech classifier; results come back on the delivery queue (the main queue). A
// fence of (generation, revision) drops, at every stage, whatever was made for an audio
// generation that has since been replaced.
//
//   SerialQueue worker(DictalineStreamingSpeechAdapter::workerQueueLabel);
//   auto adapter = DictalineStreamingSpeechAdapter::make(tapGeneration, worker.executor(), Executor::main(),
//                                                        [](const DictalineStreamingSpeechResult& r) { ... });
//   adapter->submit(buffer, tapGeneration, range);      // audio thread, under the tap lock
//   adapter->flush(generation, point, [](DictalineAudioPoint p) { ... });  // a boundary
//   co_await adapter->flush();                          // the end of the turn
//
// Lock order: the caller's audio tap lock, then the fence lock. The audio thread only checks
// the buffer, reads the fence and queues one item; it never classifies or waits.

#include "dictation/DictalineAudioPoint.h"
#include "platform/Devices.h"
#include "recording/StreamingSpeechClassifier.h"
#include "runtime/Executor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

struct DictalineStreamingSpeechResult {
    quint64 generation = 0;
    DictalineAudioRange range;
    double sampleRate = 0;
    bool isSpeech = false;
    friend bool operator==(const DictalineStreamingSpeechResult&, const DictalineStreamingSpeechResult&) = default;
};

class DictalineStreamingSpeechAdapter : public std::enable_shared_from_this<DictalineStreamingSpeechAdapter> {
public:
    using Buffer = std::shared_ptr<const AudioBuffer>;
    using StreamingClassifier = SileroVADDetector::StreamingSpeechClassifier;
    // A verdict for a whole batch, in place of the streaming classifier.
    using BatchClassifier = std::function<bool(const std::vector<Buffer>& buffers)>;
    using ResultReceiver = std::function<void(const DictalineStreamingSpeechResult&)>;

    static inline const QString workerQueueLabel = QStringLiteral("com.ostrelhq.dictaline.streaming-speech");
    static constexpr double batchDuration = 0.2; // seconds

    // Without a batch classifier the adapter classifies with `streamingClassifier`, or a new
    // streaming classifier over the shared speech detector when none is given. `workerQueue`
    // must run one item at a time.
    static std::shared_ptr<DictalineStreamingSpeechAdapter>
    make(quint64 generation, std::shared_ptr<Executor> workerQueue, std::shared_ptr<Executor> deliveryQueue,
         ResultReceiver onResult, BatchClassifier classifier = {},
         std::shared_ptr<StreamingClassifier> streamingClassifier = {});

    // Audio thread. False (nothing queued) for an unusable buffer, a range that is not the
    // buffer's, or another generation than the fence's.
    bool submit(const Buffer& buffer, quint64 generation, DictalineAudioRange range);
    // A new audio generation: results of the old one still queued are not delivered.
    void reset(quint64 generation);
    // Classifies what is batched, settles the classifier at this boundary, then calls
    // `completion(through)` on the delivery queue after the results of that audio. False, and
    // no completion ever, for another generation than the current one.
    bool flush(quint64 generation, DictalineAudioPoint through, std::function<void(DictalineAudioPoint)> completion);
    // Returns once everything submitted so far is classified, the classifier's remaining audio
    // resolved and every resulting delivery made (or dropped by its fence).
    QCoro::Task<void> flush();

    quint64 currentGeneration() const;

private:
    struct Fence {
        quint64 generation = 0;
        quint64 revision = 0;
        friend bool operator==(const Fence&, const Fence&) = default;
    };
    struct WorkItem {
        Buffer buffer;
        Fence fence;
        DictalineAudioRange range;
        double sampleRate = 0;
        double duration = 0;
    };
    struct PendingBatch {
        Fence fence;
        std::vector<Buffer> buffers;
        DictalineAudioRange range;
        double sampleRate = 0;
        double duration = 0;
    };
    enum class Mode { plain, boundary, final };

    DictalineStreamingSpeechAdapter(quint64 generation, std::shared_ptr<Executor> workerQueue,
                                    std::shared_ptr<Executor> deliveryQueue, ResultReceiver onResult,
                                    BatchClassifier classifier, std::shared_ptr<StreamingClassifier> streaming);

    Fence fence() const;
    bool holds(const Fence& f) const;
    void process(const WorkItem& item);
    void classifyPending(Mode mode);
    void deliver(const DictalineStreamingSpeechResult& result, const Fence& madeUnder);
    void resetClassifierState();

    const std::shared_ptr<Executor> workerQueue_;
    const std::shared_ptr<Executor> deliveryQueue_;
    const BatchClassifier classifier_;
    const std::shared_ptr<StreamingClassifier> streamingClassifier_;
    const ResultReceiver onResult_;
    mutable std::recursive_mutex fenceLock_;
    Fence fence_;
    std::optional<PendingBatch> pendingBatch_; // worker queue only
};

} // namespace ostrel
