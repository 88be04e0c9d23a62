#pragma once
// The full-resolution window images kept to be encoded as native frames: at most 4 of them and
// 100 MiB wait at any time (the oldest go first), the encoder takes one out with a claim so it
// never races the GUI thread, and each image carries the retention generation it was stored
// under, so work of an earlier generation delivers nothing. One lock for everything; any thread.

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <mutex>
#include <optional>

namespace ostrel {

class NativeRawFrameRegistry {
public:
    static constexpr qint64 defaultMaxFrames = 4;
    static constexpr qint64 defaultMaxBytes = 104'857'600;

    struct Entry {
        QImage image;
        quint64 generation = 0;
        qint64 byteCount = 0;
    };

    explicit NativeRawFrameRegistry(qint64 maxFrames = defaultMaxFrames, qint64 maxBytes = defaultMaxBytes);

    // Adds a live image (replacing one of the same id) and evicts the oldest past the budget;
    // true when the image is still held afterwards.
    bool store(const QImage& image, const QString& frameID, quint64 generation);
    // Moves a live image of that generation to the encoder; none otherwise (a live image of
    // another generation stays live).
    std::optional<QImage> claimForEncoding(const QString& frameID, quint64 generation);
    void releaseInFlight(const QString& frameID);
    void removeAll();
    void remove(const QSet<QString>& frameIDs);
    void setLiveGeneration(quint64 generation);
    quint64 liveGeneration() const;

    struct Totals {
        qsizetype liveFrames = 0;
        qint64 liveBytes = 0;
        qsizetype inFlightFrames = 0;
        qint64 inFlightBytes = 0;
        QList<QString> order; // live ids, oldest first
    };
    Totals totals() const;

private:
    void removeEntry(const QString& frameID); // lock held

    mutable std::mutex lock_;
    QHash<QString, Entry> entries_;
    QList<QString> order_;
    qint64 totalBytes_ = 0;
    QHash<QString, Entry> inFlightEntries_;
    qint64 inFlightTotalBytes_ = 0;
    quint64 liveGeneration_ = 0;
    const qint64 maxFrames_;
    const qint64 maxBytes_;
};

} // namespace ostrel
