// The paper-lane plug-in's reply bodies on any bytes, read as each reply the lane asks for: the
// body must be one JSON object, and a reply that is read writes out to JSON that reads back as
// the same reply. Only coding errors are thrown.
#include "FuzzInput.h"
#include "quickanswer/ZoteroLaneRecords.h"

using namespace ostrel;

namespace {

template <class Reply>
void readAs(const QJsonObject& object) {
    std::optional<Reply> reply;
    try {
        reply = Reply::fromJson(object);
    } catch (const CodingError&) {
        return;
    }
    try {
        fuzz::check(Reply::fromJson(reply->toJson()) == *reply, "a reply does not read back as itself");
    } catch (const CodingError&) {
        fuzz::fail("a reply that was read cannot be read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QJsonObject object;
    try {
        object = parseZoteroReplyObject(fuzz::view(data, size).toByteArray());
    } catch (const DecodingError&) {
        return 0;
    }
    readAs<ZoteroOKEnvelope>(object);
    readAs<ZoteroErrorResponse>(object);
    readAs<ZoteroContextResponse>(object);
    readAs<ZoteroResolveResponse>(object);
    readAs<ZoteroCropResponse>(object);
    readAs<ZoteroStructureResponse>(object);
    readAs<ZoteroLabelsResponse>(object);
    return 0;
}
