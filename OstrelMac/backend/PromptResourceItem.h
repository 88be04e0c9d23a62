#pragma once
// One resource gathered for a prompt, with its artifacts. An in-memory value carried in
// BackendResult; its JSON form has every key written and required:
//
//   {"id": "r1", "source": "report.pdf", "artifacts": [{"type": "file", "path": "/home/u/report.pdf", "desc": "..."}]}

#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace ostrel {

struct PromptArtifactItem {
    QString type{};
    QString path{};
    QString desc{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static PromptArtifactItem fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const PromptArtifactItem&, const PromptArtifactItem&) = default;
};

struct PromptResourceItem {
    QString id{};
    QString source{};
    QList<PromptArtifactItem> artifacts{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static PromptResourceItem fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const PromptResourceItem&, const PromptResourceItem&) = default;
};

} // namespace ostrel
