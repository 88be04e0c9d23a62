#pragma once
// How recording and its neighbours read the text of an image file without knowing the engine:
// the platform's text recognition, which the Tesseract recogniser implements.

#include "platform/TextRecognizer.h"

namespace ostrel {

using DictalineOCRRecognizing = TextRecognizer;

} // namespace ostrel
