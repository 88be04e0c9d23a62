#pragma once
// The captured context of a Quick Answer question (window, selection, browser page, images).
// Made by the attention context capture; the plain question stream reads it.

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct QAContext {
    std::optional<QString> windowTitle;
    std::optional<QString> processName;
    std::optional<QString> bundleID;
    std::optional<QString> selectedText;
    std::optional<QString> browserURL;
    std::optional<QString> documentURL;
    std::optional<QString> windowScreenshot; // standard Base64
    QList<QString> roiImages;                // standard Base64, regions of interest
};

} // namespace ostrel
