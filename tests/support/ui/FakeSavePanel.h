#pragma once
// The save dialog of the widgets' tests: records each request and answers it at once with the
// path a test scripted (none: the user cancelled).

#include "ui/parts/SavePanel.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace ostrel::test {

class FakeSavePanel final : public SavePanel {
public:
    struct Request {
        QString suggestedName;
        QStringList allowedExtensions;
        QPointer<QWidget> sheetParent;
        bool hadSheetParent = false;
    };

    void run(const SavePanelRequest& request, std::function<void(std::optional<QString>)> completion) override {
        requests.append(
            {request.suggestedName, request.allowedExtensions, request.sheetParent, request.sheetParent != nullptr});
        completion(answer);
    }

    std::optional<QString> answer;
    QList<Request> requests;
};

} // namespace ostrel::test
