#pragma once
// How firmly a target confirmed the images a delivery pasted, and how many images the receipts cover.

#include "runtime/json/EnumText.h"

namespace ostrel {

enum class PreparedImageReceiptEvidence { notAttempted, strong, weak, mixed, dispatchOnly, unconfirmed, invalid };
enum class PreparedImageReceiptCoverage { notAttempted, complete, partial, noReceipt, invalid };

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
