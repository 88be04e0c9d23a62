// The browser bridge's inputs on any bytes, through the relay program's own readers: the command
// lines it reads from the application's socket and the native-messaging frames it reads from the
// browser (both over a descriptor that holds the bytes), then what it read as the application
// reads it, a command or a reply. A line or frame that is read is a JSON object, every frame
// costs at least its header and one byte, and a command or reply that is read writes out to JSON
// that reads back as itself.
#define main ostrel_bridge_main
#include "../../OstrelBridge/Sources/main.cpp"
#undef main

#include "FuzzInput.h"
#include "browserbridge/BrowserCommand.h"
#include "runtime/Error.h"

#include <fcntl.h>
#include <sys/mman.h>

namespace {

int descriptorHolding(QByteArrayView bytes) {
    const int fd = ::memfd_create("bridge-input", MFD_CLOEXEC);
    if (fd < 0) ostrel::fuzz::fail("no memory file");
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n <= 0) ostrel::fuzz::fail("cannot fill the memory file");
        done += n;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

template <class Record>
void readAsApplication(const QJsonObject& object) {
    std::optional<Record> record;
    try {
        record = Record::fromJson(object);
    } catch (const ostrel::CodingError&) {
        return;
    }
    try {
        ostrel::fuzz::check(Record::fromJson(record->toJson()) == *record, "a record does not read back as itself");
    } catch (const ostrel::CodingError&) {
        ostrel::fuzz::fail("a record that was read cannot be read back");
    }
}

void readAsApplication(const QJsonObject& object) {
    readAsApplication<ostrel::BrowserCommand>(object);
    readAsApplication<ostrel::BrowserResponse>(object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArrayView bytes = ostrel::fuzz::view(data + 1, size - 1);
    const int fd = descriptorHolding(bytes);
    if (data[0] & 1) {
        // The frames come on standard input, as the browser sends them.
        const int saved = ::dup(0);
        ::dup2(fd, 0);
        std::size_t frames = 0;
        while (const std::optional<QJsonObject> message = readNativeMessage()) {
            ++frames;
            ostrel::fuzz::check(frames * 5 <= std::size_t(bytes.size()), "a frame read from fewer bytes than it has");
            readAsApplication(*message);
        }
        ::dup2(saved, 0);
        ::close(saved);
    } else {
        socketBuffer.clear();
        socketScanned = 0;
        while (const std::optional<QJsonObject> command = readSocketMessage(fd)) readAsApplication(*command);
        ostrel::fuzz::check(socketBuffer.size() <= bytes.size(), "the line buffer holds more than was sent");
    }
    ::close(fd);
    return 0;
}
