#pragma once
// The synthetic input this program posted, kept for the listeners that hear it come back from the
// desktop (the key tap, the input monitors), so that they tell it from the user's own. Neither
// X11 nor the user's tools mark who made an event: the user's key tools and this program post
// through the same device, so only the record of what was posted tells them apart.
//
// Each listener reads its own copy of the record. The poster notes each event before it sends it
// and closes a batch once it has sent them; it then tells every listener, through the desktop and
// behind the batch's events, that the batch has ended. An event the desktop dropped (a release of
// a key that was not down) is forgotten there, so it never takes a later user's key for its own.
// A poster may also open a batch by telling every listener, through the desktop and ahead of the
// batch's events, that it starts: until a listener has heard that, none of the batch's events is
// taken, so a user's key that came just before the batch is not taken for the same key later in
// it (the user's modifier the program lets go of while it types, then presses again).
//
// A listener that takes keys away (a grab) may catch posted keys on their way to their window;
// its reader of the keys it caught tells the record so, and the poster can ask whether any key
// it posted went astray once every such reader has heard of what it posted.

#include <QList>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel {

class PostedEventLedger {
public:
    enum class Kind : quint8 { key, button, motion };
    // A key by the desktop's own key code, a button by its number; motion has no code.
    struct Event {
        Kind kind = Kind::key;
        quint32 code = 0;
        bool down = true;
        friend bool operator==(const Event&, const Event&) = default;
    };

    // One listener's copy, read on the listener's thread.
    class Reader {
    public:
        // The tag the listener was added with (where the desktop tells it of a batch's end).
        quint32 tag() const { return tag_; }
        // Whether `event` is one this program posted: the next one awaited, or a later one (those
        // before it never came: the desktop handles posted events in order). Taken off if so.
        bool takeIfPosted(const Event& event);
        // Every event of batches up to `batch` has come or never will.
        void batchEnded(quint64 batch);
        // The events heard from now on may be those of batches up to `batch`.
        void batchStarted(quint64 batch);
        int awaited() const;
        // The newest batch whose start or end it has heard of: every batch up to it was sent
        // before what it reads now.
        quint64 heardThrough() const;

    private:
        friend class PostedEventLedger;
        struct Awaited {
            quint64 batch;
            Event event;
            bool afterStart; // not to be taken before the batch's start is heard
        };
        Reader(quint32 tag, bool catches) : tag_(tag), catches_(catches) {}
        const quint32 tag_;
        const bool catches_;
        quint64 toldOfStart_ = 0; // the batch whose start it is told of (under the ledger's lock)
        mutable std::mutex mutex_;
        std::deque<Awaited> awaited_;
        quint64 started_ = 0;
    };

    // From any thread; the listener is dropped once its reader is let go of. Events posted before
    // this are not awaited by it. A reader that `catches` hears only the events a grab took away
    // from their windows.
    std::shared_ptr<Reader> addReader(quint32 tag = 0, bool catches = false);

    // A catching reader took one of this program's events: it reached no window.
    void noteCaught() { caught_.fetch_add(1); }
    // How many posted events reached no window so far.
    quint64 caughtCount() const { return caught_.load(); }
    // The last batch closed (0: none).
    quint64 lastBatch() const;
    // Whether every catching reader has heard of each event of the batches up to `batch` (or of
    // their ends): the count above then has all of them that were caught.
    bool caughtHeardThrough(quint64 batch) const;

    // The poster's side, from any thread, each before the event is sent.
    void expect(const Event& event);
    // Opens the batch of the events noted from now on with a start to be told: answers its number
    // and the readers to tell before its first event is sent (every one there is now).
    struct Opened {
        quint64 batch = 0;
        std::vector<std::shared_ptr<Reader>> readers;
    };
    Opened beginBatch();
    // Ends the batch of events noted since the last call; answers its number and the readers to
    // tell (only those that await something).
    struct Closed {
        quint64 batch = 0;
        std::vector<std::shared_ptr<Reader>> readers;
    };
    Closed endBatch();

    // A listener that stops reading must not make the record grow for ever.
    static constexpr int maxAwaited = 4096;

private:
    mutable std::mutex mutex_; // guards the two below; taken before a reader's own lock
    std::vector<std::weak_ptr<Reader>> readers_;
    quint64 batch_ = 1;
    std::atomic<quint64> caught_ = 0;
};

} // namespace ostrel
