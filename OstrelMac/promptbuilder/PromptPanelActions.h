#pragma once
// The prompt builder panel's actions that reach outside it: building the final prompt through
// the backend, sending the request through the target's adapter, running the refine step again
// from the turn's recording, and listing the target's windows or tabs for the picker. Installed
// on a PromptPanelState, whose hooks it fills; it lives as long as the state.

#include "backend/T4BuildRequest.h"
#include "backend/T4CaptureBundle.h"
#include "backend/T4RefineResponseData.h"
#include "foundation/UserFacingError.h"
#include "promptbuilder/PromptPanelState.h"
#include "promptbuilder/T4Preprocessor.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

namespace ostrel {

class Pasteboard;

// Unset members are the running application's services.
struct PromptPanelServices {
    std::function<QCoro::Task<T4BuildResponseData>(T4BuildRequest, CancellationToken)> build;
    std::function<QCoro::Task<T4RefineResult>(T4CaptureBundle, CancellationToken)> refine;
    Pasteboard* pasteboard = nullptr;
    // A quota failure of a build: the error hint for it (the window manager's, installed by
    // the panel's view).
    std::function<void(const MappedUserFacingError&)> showQuotaError;
    // Brings this application back to the front after an adapter worked in another one.
    std::function<void()> activateApplication;
};

class PromptPanelActions : public QObject {
    Q_OBJECT
public:
    using Services = PromptPanelServices;

    // Installs the actions on `state` (and becomes its child).
    static PromptPanelActions* install(PromptPanelState* state, Services services = {});

    void sendPrompt();
    void regenerate();
    void openWindowPicker();
    // Puts the held build's final prompt, or the request text, on the pasteboard.
    void copyPromptToClipboard();
    void showProgress(const QString& text);
    void applyDeliveryResult(const DeliveryResult& result);

    // The build request of the current text and materials, with a fresh session id.
    T4BuildRequest makeBuildRequest(const QHash<QString, T4PreprocessResult>& preprocessed) const;
    static T4BuildResource makeBuildResource(const PromptMaterial& material,
                                             const QHash<QString, T4PreprocessResult>& preprocessed);
    // Preprocesses every material with a file on the user-initiated pool; stops between files
    // once `token` is cancelled.
    static QCoro::Task<QHash<QString, T4PreprocessResult>> preprocessMaterials(QList<PromptMaterial> materials,
                                                                               CancellationToken token);

private:
    PromptPanelActions(PromptPanelState* state, Services services);
    QCoro::Task<void> buildPrompt(CancellationToken token);
    QCoro::Task<void> regenerateFromHistory(CancellationToken token);
    void putOnPasteboard(const QString& text);

    PromptPanelState* state_;
    Services services_;
};

} // namespace ostrel
