#include "quickanswer/ZoteroLaneError.h"

namespace ostrel {

namespace {

QString stageText(const std::optional<ZoteroLaneStage>& stage) { return stage ? toString(*stage) : QString(); }

} // namespace

ZoteroLaneError& ZoteroLaneError::describe() {
    const QString stage = stageText(stage_);
    QString text;
    switch (kind_) {
    case Kind::invalidURL:
        text = QStringLiteral("Invalid Zotero lane URL for %1.").arg(stage);
        break;
    case Kind::timeout:
        text = QStringLiteral("Zotero lane %1 timed out.").arg(stage);
        break;
    case Kind::transport:
        text = QStringLiteral("Zotero lane ") + stage + QStringLiteral(" transport failed: ") +
               message_.value_or(QString());
        break;
    case Kind::invalidHTTPResponse:
        text = QStringLiteral("Zotero lane %1 returned a non-HTTP response.").arg(stage);
        break;
    case Kind::httpStatus:
        text = QStringLiteral("Zotero lane %1 returned HTTP %2.").arg(stage, QString::number(status_));
        break;
    case Kind::invalidContract:
        text = QStringLiteral("Zotero lane ") + stage + QStringLiteral(" contract mismatch: ") +
               message_.value_or(QString());
        break;
    case Kind::plugin:
        text = QStringLiteral("Zotero lane ") + stage + QStringLiteral(" failed with ") +
               (code_ ? toString(*code_) : QString()) +
               (message_ ? QStringLiteral(": ") + *message_ : QStringLiteral("."));
        break;
    case Kind::contractVersionMismatch:
        text = QStringLiteral("Zotero lane contract mismatch: expected ") + expected_ + QStringLiteral(", received ") +
               received_ + QLatin1Char('.');
        break;
    case Kind::missingFrozenIdentity:
        text = QStringLiteral("The frozen Zotero turn has no paper and attachment identity.");
        break;
    case Kind::noFreshTarget:
        text = QStringLiteral("The frozen Zotero turn has no fresh capture, selection, or anchor.");
        break;
    case Kind::emptyMaterialAssertion:
        text = QStringLiteral("The Zotero lane refused to start an Agent without usable material.");
        break;
    }
    setDescription(text);
    return *this;
}

ZoteroLaneError ZoteroLaneError::invalidURL(ZoteroLaneStage stage) {
    ZoteroLaneError e(Kind::invalidURL);
    e.stage_ = stage;
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::timeout(ZoteroLaneStage stage) {
    ZoteroLaneError e(Kind::timeout);
    e.stage_ = stage;
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::transport(ZoteroLaneStage stage, QString message) {
    ZoteroLaneError e(Kind::transport);
    e.stage_ = stage;
    e.message_ = std::move(message);
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::invalidHTTPResponse(ZoteroLaneStage stage) {
    ZoteroLaneError e(Kind::invalidHTTPResponse);
    e.stage_ = stage;
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::httpStatus(ZoteroLaneStage stage, int status) {
    ZoteroLaneError e(Kind::httpStatus);
    e.stage_ = stage;
    e.status_ = status;
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::invalidContract(ZoteroLaneStage stage, QString message) {
    ZoteroLaneError e(Kind::invalidContract);
    e.stage_ = stage;
    e.message_ = std::move(message);
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::plugin(ZoteroLaneStage stage, ZoteroLaneErrorCode code,
                                        std::optional<QString> message) {
    ZoteroLaneError e(Kind::plugin);
    e.stage_ = stage;
    e.code_ = code;
    e.message_ = std::move(message);
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::contractVersionMismatch(QString expected, QString received) {
    ZoteroLaneError e(Kind::contractVersionMismatch);
    e.expected_ = std::move(expected);
    e.received_ = std::move(received);
    return e.describe();
}

ZoteroLaneError ZoteroLaneError::missingFrozenIdentity() {
    return ZoteroLaneError(Kind::missingFrozenIdentity).describe();
}

ZoteroLaneError ZoteroLaneError::noFreshTarget() { return ZoteroLaneError(Kind::noFreshTarget).describe(); }

ZoteroLaneError ZoteroLaneError::emptyMaterialAssertion() {
    return ZoteroLaneError(Kind::emptyMaterialAssertion).describe();
}

std::optional<ZoteroLaneError> zoteroLaneError(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ZoteroLaneError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace ostrel
