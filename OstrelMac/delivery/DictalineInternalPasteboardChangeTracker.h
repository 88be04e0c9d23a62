#pragma once
// The program's own pasteboard writes, by change count, so that clipboard capture does not take
// a pasted transcript for something the user copied. Only the 64 latest are kept.

#include <QList>
#include <QSet>
#include <QtGlobal>
#include <mutex>

namespace ostrel {

// Whether a change count was written by this program.
class DictalineInternalPasteboardChangeReading {
public:
    virtual ~DictalineInternalPasteboardChangeReading() = default;
    virtual bool contains(qint64 changeCount) const = 0;
};

// Used from any thread: the text injector notes its writes, clipboard capture asks.
class DictalineInternalPasteboardChangeTracker final : public DictalineInternalPasteboardChangeReading {
public:
    static constexpr qsizetype capacity = 64;

    static DictalineInternalPasteboardChangeTracker& shared();

    // Call right after each own pasteboard write, with that write's change count.
    void noteInternalWrite(qint64 changeCount);
    bool contains(qint64 changeCount) const override;

private:
    mutable std::mutex mutex_;
    QList<qint64> orderedChangeCounts_; // oldest first
    QSet<qint64> changeCounts_;
};

} // namespace ostrel
