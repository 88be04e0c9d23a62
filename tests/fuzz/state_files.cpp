// A state file of any content: reading it gives an object or nothing, each stored record decodes
// or fails with a decoding error, and a record that decoded is written back and reads the same.
#include "FuzzInput.h"
#include "account/AuthModels.h"
#include "account/DomainProfileStore.h"
#include "account/IdentityState.h"
#include "account/Namespace.h"
#include "account/NamespaceProfileStore.h"
#include "account/RawHistoryItem.h"
#include "account/RecoveryEntry.h"
#include "account/StateFile.h"

#include <QFile>
#include <QTemporaryDir>

using namespace ostrel;

namespace {

template <class Record>
void decode(const QJsonObject& object) {
    try {
        const Record record = Record::fromJson(object);
        if constexpr (requires { record.toJson(); })
            fuzz::check(Record::fromJson(record.toJson()) == record, "a written record reads back otherwise");
    } catch (const DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    {
        QFile file(path);
        fuzz::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                        file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size),
                    "cannot write the input file");
    }
    const std::optional<QJsonObject> object = statefile::readObject(path);
    if (!object) return 0;
    decode<IdentityState>(*object);
    decode<NamespaceProfile>(*object);
    decode<UserDomainProfile>(*object);
    decode<RecoveryEntry>(*object);
    decode<RawHistoryItem>(*object);
    decode<Namespace>(*object);
    decode<AuthSession>(*object);
    decode<AuthUser>(*object);
    return 0;
}
