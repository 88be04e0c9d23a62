#include "recording/DictalineStreamingSpeechAdapter.h"

#include "runtime/AsyncChannel.h"

#include <cmath>

namespace ostrel {

namespace {

bool sameRate(double a, double b) { return std::abs(a - b) < 0.001; }

} // namespace

std::shared_ptr<DictalineStreamingSpeechAdapter>
DictalineStreamingSpeechAdapter::make(quint64 generation, std::shared_ptr<Executor> workerQueue,
                                      std::shared_ptr<Executor> deliveryQueue, ResultReceiver onResult,
                                      BatchClassifier classifier, std::shared_ptr<StreamingClassifier> streaming) {
    // The shared detector is looked up at the first batch, on the worker queue: made there (or
    // by the press's warm-up) and never on the GUI thread, which makes the adapter.
    if (!classifier && !streaming)
        streaming = std::make_shared<StreamingClassifier>(
            SileroVADDetector::InferenceStep([](std::span<const float> window, std::span<const float> state) {
                return SileroVADDetector::shared().infer(window, state);
            }));
    if (classifier) streaming.reset();
    return std::shared_ptr<DictalineStreamingSpeechAdapter>(
        new DictalineStreamingSpeechAdapter(generation, std::move(workerQueue), std::move(deliveryQueue),
                                            std::move(onResult), std::move(classifier), std::move(streaming)));
}

DictalineStreamingSpeechAdapter::DictalineStreamingSpeechAdapter(quint64 generation,
                                                                 std::shared_ptr<Executor> workerQueue,
                                                                 std::shared_ptr<Executor> deliveryQueue,
                                                                 ResultReceiver onResult, BatchClassifier classifier,
                                                                 std::shared_ptr<StreamingClassifier> streaming)
    : workerQueue_(std::move(workerQueue)), deliveryQueue_(std::move(deliveryQueue)),
      classifier_(std::move(classifier)), streamingClassifier_(std::move(streaming)),
      onResult_(std::move(onResult)), fence_{generation, 0} {}

DictalineStreamingSpeechAdapter::Fence DictalineStreamingSpeechAdapter::fence() const {
    std::lock_guard lock(fenceLock_);
    return fence_;
}

bool DictalineStreamingSpeechAdapter::holds(const Fence& f) const { return fence() == f; }

quint64 DictalineStreamingSpeechAdapter::currentGeneration() const { return fence().generation; }

bool DictalineStreamingSpeechAdapter::submit(const Buffer& buffer, quint64 generation, DictalineAudioRange range) {
    if (!buffer || buffer->frameLength <= 0 || range.start < 0 || range.end <= range.start ||
        range.length() != buffer->frameLength)
        return false;
    const double rate = buffer->format.sampleRate;
    if (!std::isfinite(rate) || rate <= 0) return false;
    Fence at;
    {
        std::lock_guard lock(fenceLock_);
        if (fence_.generation != generation) return false;
        at = fence_;
    }
    WorkItem item{buffer, at, range, rate, static_cast<double>(buffer->frameLength) / rate};
    return workerQueue_->post([self = shared_from_this(), item = std::move(item)] { self->process(item); });
}

void DictalineStreamingSpeechAdapter::process(const WorkItem& item) {
    if (!holds(item.fence)) return;
    if (pendingBatch_ && pendingBatch_->fence == item.fence && sameRate(pendingBatch_->sampleRate, item.sampleRate) &&
        pendingBatch_->range.end == item.range.start) {
        pendingBatch_->buffers.push_back(item.buffer);
        pendingBatch_->range.end = item.range.end;
        pendingBatch_->duration += item.duration;
    } else {
        // A gap, an overlap or another rate closes the batch before this buffer opens the next.
        classifyPending(Mode::plain);
        if (!holds(item.fence)) return;
        pendingBatch_ = PendingBatch{item.fence, {item.buffer}, item.range, item.sampleRate, item.duration};
    }
    if (pendingBatch_ && pendingBatch_->duration >= batchDuration) classifyPending(Mode::plain);
}

void DictalineStreamingSpeechAdapter::classifyPending(Mode mode) {
    if (pendingBatch_) {
        const PendingBatch batch = std::move(*pendingBatch_);
        pendingBatch_.reset();
        if (holds(batch.fence)) {
            if (streamingClassifier_) {
                const auto segments = streamingClassifier_->appendBatch(batch.buffers, batch.range.start,
                                                                        batch.range.end, batch.sampleRate);
                if (holds(batch.fence))
                    for (const auto& s : segments)
                        deliver({batch.fence.generation,
                                 {s.range.lowerBound, s.range.upperBound},
                                 batch.sampleRate,
                                 s.isSpeech},
                                batch.fence);
            } else if (classifier_) {
                const bool isSpeech = classifier_(batch.buffers);
                if (holds(batch.fence))
                    deliver({batch.fence.generation, batch.range, batch.sampleRate, isSpeech}, batch.fence);
            }
        }
    }
    if (mode == Mode::plain || !streamingClassifier_) return;
    const Fence at = fence();
    const auto segments =
        mode == Mode::boundary ? streamingClassifier_->closeAsSpeech() : streamingClassifier_->resolve();
    const std::optional<double> rate = streamingClassifier_->sampleRate();
    if (!holds(at) || !rate) return;
    for (const auto& s : segments)
        deliver({at.generation, {s.range.lowerBound, s.range.upperBound}, *rate, s.isSpeech}, at);
}

void DictalineStreamingSpeechAdapter::deliver(const DictalineStreamingSpeechResult& result, const Fence& madeUnder) {
    deliveryQueue_->post([self = shared_from_this(), result, madeUnder] {
        if (self->holds(madeUnder) && self->onResult_) self->onResult_(result);
    });
}

void DictalineStreamingSpeechAdapter::resetClassifierState() {
    if (streamingClassifier_) streamingClassifier_->reset();
}

void DictalineStreamingSpeechAdapter::reset(quint64 generation) {
    Fence next;
    {
        std::lock_guard lock(fenceLock_);
        if (fence_.generation == generation) return;
        fence_ = Fence{generation, fence_.revision + 1};
        next = fence_;
    }
    resetClassifierState();
    workerQueue_->post([self = shared_from_this(), next] {
        if (self->holds(next)) self->pendingBatch_.reset();
    });
}

bool DictalineStreamingSpeechAdapter::flush(quint64 generation, DictalineAudioPoint through,
                                            std::function<void(DictalineAudioPoint)> completion) {
    std::lock_guard lock(fenceLock_);
    if (fence_.generation != generation) return false;
    const Fence at = fence_;
    return workerQueue_->post([self = shared_from_this(), at, through, completion = std::move(completion)] {
        if (!self->holds(at)) return;
        self->classifyPending(Mode::boundary);
        if (!self->holds(at)) return;
        self->deliveryQueue_->post([self, at, through, completion] {
            if (self->holds(at) && completion) completion(through);
        });
    });
}

QCoro::Task<void> DictalineStreamingSpeechAdapter::flush() {
    const auto self = shared_from_this(); // alive until the caller resumes
    AsyncChannel<bool> done;
    const auto resume = [done] { done.send(true); };
    postGuarded(
        workerQueue_,
        [self, resume] {
            self->classifyPending(Mode::final);
            // Behind every result this produced: the delivery queue runs in order.
            postGuarded(self->deliveryQueue_, resume, resume);
        },
        resume);
    auto finished = done.next();
    co_await std::move(finished);
}

} // namespace ostrel
