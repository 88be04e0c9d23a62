#pragma once
// How firmly a target confirmed the images a delivery pasted, and how many images the receipts cover.

#include "runtime/json/EnumText.h"

#include <QtGlobal>
#include <utility>

namespace ostrel {

enum class PreparedImageReceiptEvidence { notAttempted, strong, weak, mixed, dispatchOnly, unconfirmed, invalid };
enum class PreparedImageReceiptCoverage { notAttempted, complete, partial, noReceipt, invalid };

// Counts that contradict each other (negative, more dispatched than attempted, more confirmed
// than dispatched) classify as invalid rather than as some strength.
std::pair<PreparedImageReceiptEvidence, PreparedImageReceiptCoverage>
classifyPreparedImageReceipts(qint64 attempted, qint64 dispatched, qint64 stronglyConfirmed, qint64 weaklyConsumed);

inline bool isStronglyComplete(PreparedImageReceiptEvidence evidence, PreparedImageReceiptCoverage coverage) {
    return evidence == PreparedImageReceiptEvidence::strong && coverage == PreparedImageReceiptCoverage::complete;
}

constexpr auto enumText(PreparedImageReceiptEvidence) {
    using enum PreparedImageReceiptEvidence;
    return std::to_array<EnumCase<PreparedImageReceiptEvidence>>({
        {notAttempted, "not_attempted"},
        {strong, "strong"},
        {weak, "weak"},
        {mixed, "mixed"},
        {dispatchOnly, "dispatch_only"},
        {unconfirmed, "unconfirmed"},
        {invalid, "invalid"},
    });
}

constexpr auto enumText(PreparedImageReceiptCoverage) {
    using enum PreparedImageReceiptCoverage;
    return std::to_array<EnumCase<PreparedImageReceiptCoverage>>({
        {notAttempted, "not_attempted"},
        {complete, "complete"},
        {partial, "partial"},
        {noReceipt, "no_receipt"},
        {invalid, "invalid"},
    });
}

} // namespace ostrel

namespace ostrel {

struct PreparedImageReceiptClassification {
    PreparedImageReceiptEvidence evidence = PreparedImageReceiptEvidence::notAttempted;
    PreparedImageReceiptCoverage coverage = PreparedImageReceiptCoverage::notAttempted;

    friend bool operator==(const PreparedImageReceiptClassification&,
                           const PreparedImageReceiptClassification&) = default;
};

// What the paste receipts of `attempted` images prove; inconsistent counts are invalid.
constexpr PreparedImageReceiptClassification classifyImageReceipts(int attempted, int dispatched, int stronglyConfirmed,
                                                                   int weaklyConsumed) {
    using E = PreparedImageReceiptEvidence;
    using C = PreparedImageReceiptCoverage;
    const int a = attempted, d = dispatched, s = stronglyConfirmed, w = weaklyConsumed;
    if (a < 0 || d < 0 || s < 0 || w < 0) return {E::invalid, C::invalid};
    if (a == 0) {
        if (d == 0 && s == 0 && w == 0) return {E::notAttempted, C::notAttempted};
        return {E::invalid, C::invalid};
    }
    const long long seen = static_cast<long long>(s) + w;
    if (!(a >= d && d >= s && d >= w && seen <= d)) return {E::invalid, C::invalid};
    E evidence = E::unconfirmed;
    if (s > 0 && w > 0)
        evidence = E::mixed;
    else if (s > 0)
        evidence = E::strong;
    else if (w > 0)
        evidence = E::weak;
    else if (d > 0)
        evidence = E::dispatchOnly;
    const C coverage = seen == a ? C::complete : (seen == 0 ? C::noReceipt : C::partial);
    return {evidence, coverage};
}

constexpr bool isConfirmedImageReceipt(PreparedImageReceiptEvidence evidence, PreparedImageReceiptCoverage coverage) {
    return evidence == PreparedImageReceiptEvidence::strong && coverage == PreparedImageReceiptCoverage::complete;
}

} // namespace ostrel
