#include "quickanswer/QAStreamViewModel.h"

namespace ostrel {

QAStreamViewModel::QAStreamViewModel(QObject* parent) : QAStreamReceiving(parent) {}

void QAStreamViewModel::appendChunk(const QString& text) { answer.set(answer.get() + text); }

void QAStreamViewModel::endStreaming() { isStreaming.set(false); }

} // namespace ostrel
