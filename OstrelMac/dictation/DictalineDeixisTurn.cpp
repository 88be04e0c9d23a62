#include "dictation/DictalineDeixisTurn.h"

namespace ostrel {

void DictalineDeixisTurn::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    closed_ = true;
    ++candidateGeneration_;
    candidateCount_ = 0;
    if (transport_) transport_->cancel();
}

} // namespace ostrel
