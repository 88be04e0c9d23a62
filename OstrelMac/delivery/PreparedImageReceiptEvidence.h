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
classifyImageReceipts(qint64 attempted, qint64 dispatched, qint64 stronglyConfirmed, qint64 weaklyConsumed);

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
