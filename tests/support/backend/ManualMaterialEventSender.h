#pragma once
// A material event sender for tests that leaves every upload in flight until the test answers
// or fails it.

#include "backend/DictalineMaterialEventSending.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Error.h"
#include "support/runtime/TestSupport.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::test {

class ManualMaterialEventSender final : public DictalineMaterialEventSending {
public:
    struct Call {
        DictalineMaterialEventRequest event;
        AsyncChannel<std::optional<DictalineMaterialEventResponse>> reply;
    };

    QCoro::Task<std::optional<DictalineMaterialEventResponse>>
    sendMaterialEvent(DictalineMaterialEventRequest event) override {
        auto call = std::make_shared<Call>(
            Call{std::move(event), AsyncChannel<std::optional<DictalineMaterialEventResponse>>()});
        calls.push_back(call);
        const auto reply = co_await call->reply.next();
        co_return reply ? *reply : std::nullopt;
    }

    void answer(std::size_t i,
                std::optional<DictalineMaterialEventResponse> response = DictalineMaterialEventResponse{}) {
        calls.at(i)->reply.send(std::move(response));
        test::drainMain();
    }
    void fail(std::size_t i) {
        calls.at(i)->reply.finish(std::make_exception_ptr(Error(QStringLiteral("offline"))));
        test::drainMain();
    }
    // Ends every upload still waiting for its answer, so no upload is left suspended.
    void endAll() {
        for (const auto& call : calls) call->reply.finish();
        test::drainMain();
    }
    // "material:text" of each upload, in order.
    QStringList sent() const {
        QStringList out;
        for (const auto& c : calls) out << c->event.materialID + QLatin1Char(':') + c->event.selectedText->text;
        return out;
    }

    std::vector<std::shared_ptr<Call>> calls;
};

} // namespace ostrel::test
