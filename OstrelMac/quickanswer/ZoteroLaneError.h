#pragma once
// The one error of the paper lane: what went wrong and in which stage, with a fixed English text
// (it reaches the log and the technical line of a failed turn, never a user-facing sentence).

#include "runtime/Error.h"
#include "runtime/json/EnumText.h"

#include <QString>
#include <array>
#include <exception>
#include <optional>

namespace ostrel {

enum class ZoteroLaneStage {
    ping,
    context,
    resolve,
    crop,
    structure,
    labels,
    planner,
    materialization,
    targetSelection
};

constexpr auto enumText(ZoteroLaneStage) {
    using enum ZoteroLaneStage;
    return std::to_array<EnumCase<ZoteroLaneStage>>({{ping, "ping"},
                                                     {context, "context"},
                                                     {resolve, "resolve"},
                                                     {crop, "crop"},
                                                     {structure, "structure"},
                                                     {labels, "labels"},
                                                     {planner, "planner"},
                                                     {materialization, "materialization"},
                                                     {targetSelection, "targetSelection"}});
}

// The codes of the plug-in's error replies.
enum class ZoteroLaneErrorCode {
    noReader,
    contextChanged,
    readerUnavailable,
    badParams,
    sdtUnavailable,
    sdtVersion,
    rendererUnavailable,
    internal
};

constexpr auto enumText(ZoteroLaneErrorCode) {
    using enum ZoteroLaneErrorCode;
    return std::to_array<EnumCase<ZoteroLaneErrorCode>>({{noReader, "no_reader"},
                                                         {contextChanged, "context_changed"},
                                                         {readerUnavailable, "reader_unavailable"},
                                                         {badParams, "bad_params"},
                                                         {sdtUnavailable, "sdt_unavailable"},
                                                         {sdtVersion, "sdt_version"},
                                                         {rendererUnavailable, "renderer_unavailable"},
                                                         {internal, "internal"}});
}

class ZoteroLaneError : public Error {
public:
    enum class Kind {
        invalidURL,
        timeout,
        transport,
        invalidHTTPResponse,
        httpStatus,
        invalidContract,
        plugin,
        contractVersionMismatch,
        missingFrozenIdentity,
        noFreshTarget,
        emptyMaterialAssertion
    };

    static ZoteroLaneError invalidURL(ZoteroLaneStage stage);
    static ZoteroLaneError timeout(ZoteroLaneStage stage);
    static ZoteroLaneError transport(ZoteroLaneStage stage, QString message);
    static ZoteroLaneError invalidHTTPResponse(ZoteroLaneStage stage);
    static ZoteroLaneError httpStatus(ZoteroLaneStage stage, int status);
    static ZoteroLaneError invalidContract(ZoteroLaneStage stage, QString message);
    static ZoteroLaneError plugin(ZoteroLaneStage stage, ZoteroLaneErrorCode code, std::optional<QString> message);
    static ZoteroLaneError contractVersionMismatch(QString expected, QString received);
    static ZoteroLaneError missingFrozenIdentity();
    static ZoteroLaneError noFreshTarget();
    static ZoteroLaneError emptyMaterialAssertion();

    Kind kind() const { return kind_; }
    // None for the kinds that carry no stage.
    std::optional<ZoteroLaneStage> stage() const { return stage_; }
    // The transport or contract message, or the plug-in's own message.
    const std::optional<QString>& message() const { return message_; }
    std::optional<ZoteroLaneErrorCode> code() const { return code_; }
    int status() const { return status_; }
    const QString& expected() const { return expected_; }
    const QString& received() const { return received_; }

    friend bool operator==(const ZoteroLaneError& a, const ZoteroLaneError& b) {
        return a.kind_ == b.kind_ && a.stage_ == b.stage_ && a.message_ == b.message_ && a.code_ == b.code_ &&
               a.status_ == b.status_ && a.expected_ == b.expected_ && a.received_ == b.received_;
    }

private:
    explicit ZoteroLaneError(Kind kind) : kind_(kind) {}
    ZoteroLaneError& describe();

    Kind kind_;
    std::optional<ZoteroLaneStage> stage_;
    std::optional<QString> message_;
    std::optional<ZoteroLaneErrorCode> code_;
    int status_ = 0;
    QString expected_;
    QString received_;
};

// The lane error an exception holds, or none.
std::optional<ZoteroLaneError> zoteroLaneError(const std::exception_ptr& error);

} // namespace ostrel
