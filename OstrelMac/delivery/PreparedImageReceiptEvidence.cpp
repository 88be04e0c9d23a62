#include "delivery/PreparedImageReceiptEvidence.h"

namespace ostrel {

std::pair<PreparedImageReceiptEvidence, PreparedImageReceiptCoverage>
classifyImageReceipts(qint64 attempted, qint64 dispatched, qint64 strong, qint64 weak) {
    using E = PreparedImageReceiptEvidence;
    using C = PreparedImageReceiptCoverage;
    constexpr std::pair invalid{E::invalid, C::invalid};
    if (attempted < 0 || dispatched < 0 || strong < 0 || weak < 0) return invalid;
    if (attempted == 0) {
        if (dispatched == 0 && strong == 0 && weak == 0) return {E::notAttempted, C::notAttempted};
        return invalid;
    }
    qint64 confirmed = 0;
    if (__builtin_add_overflow(strong, weak, &confirmed)) return invalid;
    if (dispatched > attempted || strong > dispatched || weak > dispatched || confirmed > dispatched) return invalid;
    const E evidence = strong > 0 && weak > 0 ? E::mixed
                       : strong > 0           ? E::strong
                       : weak > 0             ? E::weak
                       : dispatched > 0       ? E::dispatchOnly
                                              : E::unconfirmed;
    const C coverage = confirmed == attempted ? C::complete : confirmed > 0 ? C::partial : C::noReceipt;
    return {evidence, coverage};
}

} // namespace ostrel
