// A 200 reply of any body, decoded as each reply record the backend client and its streams read:
// it gives the record or throws a decoding or server error, nothing else, and a record that
// can be written again reads back the same.
#include "FuzzInput.h"
#include "backend/DictalineDeixisRecords.h"
#include "backend/DictalineMaterialEvent.h"
#include "backend/MemoryEmbedRecords.h"
#include "backend/OrganizerOutput.h"
#include "backend/QuickAnswerStreamRecords.h"
#include "backend/T4BuildRequest.h"
#include "backend/T4RefineResponseData.h"
#include "backend/TranscribeRequest.h"
#include "backend/TranscriptionData.h"
#include "transport/BackendError.h"
#include "transport/BackendRequest.h"

#include <QJsonDocument>

using namespace ostrel;

namespace {

template <class Reply>
void decodeReply(const URLResponse& reply) {
    try {
        const Reply record = decodeBackendReply<Reply>(BackendClientKind::backend, QStringLiteral("/api/x"), reply);
        if constexpr (requires { record.toJson(KeyCoding::backend); }) {
            const QJsonObject written = record.toJson(KeyCoding::backend);
            fuzz::check(Reply::fromJson(written, KeyCoding::backend) == record, "a written reply reads back otherwise");
        }
    } catch (const DecodingError&) {
    } catch (const BackendError&) {
    }
}

template <class Record>
void decodeObject(const QJsonObject& object) {
    try {
        if constexpr (requires { Record::fromJson(object, KeyCoding::backend); })
            Record::fromJson(object, KeyCoding::backend);
        else
            Record::fromJson(object);
    } catch (const DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    URLResponse reply;
    reply.response.statusCode = 200;
    reply.body = fuzz::view(data, size).toByteArray();
    decodeReply<TranscriptionData>(reply);
    decodeReply<DictalineMaterialEventResponse>(reply);
    decodeReply<T4RefineResponseData>(reply);
    decodeReply<T4BuildResponseData>(reply);
    decodeReply<MemoryEmbedResponse>(reply);
    decodeReply<ProfileDigestData>(reply);
    decodeReply<OrganizerOutput>(reply);
    decodeReply<DictalineScenePrefetchResponse>(reply);

    // Stream and socket payloads are bare objects.
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        decodeObject<QuickAnswerAttentionMeta>(object);
        decodeObject<QuickAnswerReferencePreviewsPayload>(object);
        decodeObject<DictalineDeixisLocateEnvelope<DictalineDeixisLocateResponse>>(object);
    }
    return 0;
}
