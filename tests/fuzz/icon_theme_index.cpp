// An icon theme's index.theme of any content: every folder it keeps has sizes and a scale within
// their bounds and no ".." in its path, and its distance to any size is never negative.
#include "FuzzInput.h"
#include "platform/linux/IconThemeFiles.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const IconThemeFiles::Index index = IconThemeFiles::parseIndex(fuzz::view(data, size).toByteArray());
    fuzz::check(index.found, "a parsed index is found");
    for (const IconThemeFiles::Folder& folder : index.folders) {
        fuzz::check(folder.size >= 1 && folder.size <= 4096, "a folder's size is out of bounds");
        fuzz::check(folder.scale >= 1 && folder.scale <= 16, "a folder's scale is out of bounds");
        fuzz::check(folder.minSize >= 1 && folder.maxSize <= 4096, "a folder's sizes are out of bounds");
        fuzz::check(!folder.path.split(QLatin1Char('/')).contains(QStringLiteral("..")), "a folder leads out");
        for (const int pixels : {1, 16, 48, 64, 4096}) fuzz::check(folder.distance(pixels) >= 0, "a negative distance");
    }
    return 0;
}
