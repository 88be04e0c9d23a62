#pragma once
// The pointing turn of a dictation: the stream that sends the turn's audio for pointing and the
// candidates it found. For now its identity, its state and the transport; GUI thread.

#include "backend/DictalineDeixisTransporting.h"

#include <QString>
#include <memory>

namespace ostrel {

class DictalineDeixisTurn {
public:
    explicit DictalineDeixisTurn(QString turnID, std::shared_ptr<DictalineDeixisTransporting> transport = nullptr)
        : turnID_(std::move(turnID)), transport_(std::move(transport)) {}

    const QString& turnID() const { return turnID_; }
    bool cancelled() const { return cancelled_; }
    bool closed() const { return closed_; }
    quint64 candidateGeneration() const { return candidateGeneration_; }
    int candidateCount() const { return candidateCount_; }
    const std::shared_ptr<DictalineDeixisTransporting>& transport() const { return transport_; }
    void setCandidateCount(int count) { candidateCount_ = count; }

    // Once: cancelled and closed, candidates dropped (a new generation), the transport cancelled.
    void cancel();

private:
    QString turnID_;
    std::shared_ptr<DictalineDeixisTransporting> transport_;
    bool cancelled_ = false;
    bool closed_ = false;
    quint64 candidateGeneration_ = 0;
    int candidateCount_ = 0;
};

} // namespace ostrel
