#pragma once
// One resource gathered for a prompt, with its artifacts. An in-memory value carried in
// BackendResult.

#include <QList>
#include <QString>

namespace ostrel {

struct PromptArtifactItem {
    QString type{};
    QString path{};
    QString desc{};
    friend bool operator==(const PromptArtifactItem&, const PromptArtifactItem&) = default;
};

struct PromptResourceItem {
    QString id{};
    QString source{};
    QList<PromptArtifactItem> artifacts{};
    friend bool operator==(const PromptResourceItem&, const PromptResourceItem&) = default;
};

} // namespace ostrel
