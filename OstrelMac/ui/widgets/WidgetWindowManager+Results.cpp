#include "ui/widgets/WidgetWindowManager.h"

#include "backend/BackendManager.h"
#include "platform/Platform.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/Task.h"
#include "runtime/Text.h"
#include "ui/prompt/PromptWidgetView.h"
#include "ui/widgets/ResultWidgetViews.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr double kCascadeStep = 30;

// The conversation id of a session key; none for other keys and empty ids.
std::optional<QString> conversationOf(const QString& key) {
    if (!key.startsWith(WidgetWindowManager::sessionKeyPrefix)) return std::nullopt;
    QString id = key.mid(WidgetWindowManager::sessionKeyPrefix.size());
    if (id.isEmpty()) return std::nullopt;
    return id;
}

} // namespace

std::optional<QString> WidgetWindowManager::resultKey(const WidgetPanel* window) const {
    const auto it = resultKeys_.constFind(window);
    if (it == resultKeys_.constEnd()) return std::nullopt;
    return *it;
}

WidgetPanel* WidgetWindowManager::resultWindow(const QString& key) const {
    for (const auto& window : resultWindows_)
        if (window && resultKeys_.value(window) == key) return window;
    return nullptr;
}

WidgetPanel*
WidgetWindowManager::showResultWindow(const QString& key, WidgetPanelKind kind, std::optional<Screen> screen,
                                      const std::function<QWidget*(std::shared_ptr<WeakPanelRef>)>& makeView) {
    assertMainThread();
    if (WidgetPanel* open = resultWindow(key)) {
        bringResultWindowToFront(open);
        return open;
    }
    const double n = double(resultWindows_.size());
    auto box = std::make_shared<WeakPanelRef>();
    QWidget* view = makeView(box);
    const WidgetPanelSpec spec = widgetPanelSpec(kind);
    WidgetPanel* window = WidgetPanel::makeHosting(view, spec.chrome, spec.contentSize, spec.minimumSize);
    window->setLevel(spec.level);
    box->value = window;
    // Cascade right and down (y grows down).
    placeResultWindow(window, std::move(screen), QPointF(kCascadeStep * n, kCascadeStep * n));
    resultWindows_.append(window);
    resultKeys_.insert(window, key);
    // A window closed from outside leaves the registry with it.
    connect(window, &WidgetPanel::aboutToBeDestroyed, this, [this](WidgetPanel* gone) {
        resultKeys_.remove(gone);
        resultWindows_.removeIf([gone](const QPointer<WidgetPanel>& w) { return !w || w.data() == gone; });
    });
    orderVisibleResultWindows(window);
    emit changed();
    return window;
}

void WidgetWindowManager::bringResultWindowToFront(WidgetPanel* window) {
    assertMainThread();
    if (!window || !resultKeys_.contains(window)) return;
    resultWindows_.removeAll(window);
    resultWindows_.append(window);
    orderVisibleResultWindows(window);
}

void WidgetWindowManager::placeResultWindow(WidgetPanel* window, std::optional<Screen> screen, QPointF offset) const {
    const WindowServer& ws = Platform::shared().windowServer();
    if (!screen) screen = ws.mainScreen();
    if (!screen) {
        const auto all = ws.screens();
        if (all.isEmpty()) return;
        screen = all.front();
    }
    const CGRect& visible = screen->visibleFrame;
    const QSize size = window->size();
    double x = visible.midX() - size.width() / 2.0 + offset.x();
    double y = visible.midY() - size.height() / 2.0 + offset.y();
    // Top-left coordinates: the bottom edge is maxY, and it wins for a window taller than the
    // visible frame.
    y = std::min(visible.maxY() - size.height(), std::max(y, visible.minY()));
    x = std::max(visible.minX(), std::min(x, visible.maxX() - size.width()));
    window->move(qRound(x), qRound(y));
    orderFront(window);
}

void WidgetWindowManager::orderVisibleResultWindows(WidgetPanel* front) const {
    QList<WidgetPanel*> order;
    for (const auto& window : resultWindows_)
        if (window && window->isVisible() && window != front) order.append(window);
    if (front) order.append(front);
    for (WidgetPanel* window : order) orderFront(window);
}

void WidgetWindowManager::closeResultWindow(WidgetPanel* window, bool endRemoteSession) {
    assertMainThread();
    if (!window) return;
    const bool registered = resultKeys_.contains(window);
    const QString key = resultKeys_.take(window);
    if (const auto conversation = conversationOf(key)) endQuickAnswerSession(conversation, endRemoteSession);
    resultWindows_.removeAll(window);
    QPointer<WidgetPanel> closing = window;
    dismissPanel(closing);
    if (registered) {
        orderVisibleResultWindows(nullptr);
        emit changed();
    }
}

void WidgetWindowManager::hideResultWindow(WidgetPanel* window) {
    assertMainThread();
    if (!window) return;
    window->hide();
    if (resultKeys_.contains(window)) orderVisibleResultWindows(nullptr);
}

void WidgetWindowManager::closeAllResultWindows() {
    assertMainThread();
    QStringList conversations;
    for (const auto& window : resultWindows_) {
        if (!window) continue;
        if (const auto id = conversationOf(resultKeys_.value(window)); id && !conversations.contains(*id))
            conversations.append(*id);
    }
    for (const QString& id : conversations) endQuickAnswerSession(id, true);
    const auto windows = resultWindows_;
    resultWindows_.clear();
    resultKeys_.clear();
    for (QPointer<WidgetPanel> window : windows) dismissPanel(window);
    if (!windows.isEmpty()) emit changed();
}

WidgetPanel* WidgetWindowManager::showQAResultWidget(const QString& question, const QString& answer,
                                                     std::optional<QString> roiImageBase64, std::optional<QUuid> itemId,
                                                     std::function<void(const QString&)> onRetry) {
    // An open window keeps its answer: build the model only for a new one.
    if (WidgetPanel* open = resultWindow(questionKeyPrefix + question)) {
        bringResultWindowToFront(open);
        return open;
    }
    auto model = std::make_shared<QAStreamViewModel>();
    model->answer.set(answer);
    model->isStreaming.set(false);
    return showQAWindow(question, std::move(model), std::move(roiImageBase64), itemId, std::move(onRetry));
}

WidgetPanel* WidgetWindowManager::showQAStreamWidget(const QString& question,
                                                     std::shared_ptr<QAStreamViewModel> streamVM,
                                                     std::optional<QString> roiImageBase64, std::optional<QUuid> itemId,
                                                     std::function<void(const QString&)> onRetry) {
    // A live answer to a question whose window is open (a re-ask) is shown there: raising the
    // old window alone would hide the new answer behind the old one.
    if (WidgetPanel* open = resultWindow(questionKeyPrefix + question)) {
        auto box = std::make_shared<WeakPanelRef>();
        box->value = open;
        QPointer<WidgetWindowManager> weak(this);
        open->replaceRootView(new QAWidgetView(question, std::move(streamVM), std::move(roiImageBase64), itemId,
                                               std::move(onRetry),
                                               [weak, box] {
                                                   if (weak && box->value) weak->closeResultWindow(box->value, true);
                                               }),
                              open->size());
        bringResultWindowToFront(open);
        return open;
    }
    return showQAWindow(question, std::move(streamVM), std::move(roiImageBase64), itemId, std::move(onRetry));
}

WidgetPanel* WidgetWindowManager::showQAWindow(const QString& question, std::shared_ptr<QAStreamViewModel> streamVM,
                                               std::optional<QString> roiImageBase64, std::optional<QUuid> itemId,
                                               std::function<void(const QString&)> onRetry) {
    QPointer<WidgetWindowManager> weak(this);
    return showResultWindow(questionKeyPrefix + question, WidgetPanelKind::quickAnswerResult, std::nullopt,
                            [&](std::shared_ptr<WeakPanelRef> box) -> QWidget* {
                                return new QAWidgetView(question, std::move(streamVM), std::move(roiImageBase64),
                                                        itemId, std::move(onRetry), [weak, box] {
                                                            if (weak && box->value)
                                                                weak->closeResultWindow(box->value, true);
                                                        });
                            });
}

WidgetPanel* WidgetWindowManager::showPromptWidget(const QString& promptText, const QList<PromptMaterial>& materials,
                                                   const QUuid& itemId) {
    const QString key = promptKeyPrefix + uuidUpper(itemId);
    if (WidgetPanel* open = resultWindow(key)) {
        if (materials.isEmpty()) {
            bringResultWindowToFront(open);
            return open;
        }
        // New materials need a fresh panel: the open one was built with its own.
        closeResultWindow(open, true);
    }
    QPointer<WidgetWindowManager> weak(this);
    return showResultWindow(key, WidgetPanelKind::prompt, std::nullopt,
                            [&](std::shared_ptr<WeakPanelRef> box) -> QWidget* {
                                return new PromptWidgetView(promptText, materials, itemId, [weak, box] {
                                    if (weak && box->value) weak->hideResultWindow(box->value);
                                });
                            });
}

WidgetPanel*
WidgetWindowManager::showQuickAnswerConversationWindow(std::shared_ptr<QuickAnswerConversationViewModel> viewModel,
                                                       std::function<void()> onDownloadAudio,
                                                       std::function<void()> onReask) {
    if (!viewModel) return nullptr;
    const QString key = sessionKeyPrefix + viewModel->sessionId.get();
    QPointer<WidgetWindowManager> weak(this);
    return showResultWindow(key, WidgetPanelKind::quickAnswerConversation, preferredWidgetScreen(),
                            [&](std::shared_ptr<WeakPanelRef> box) -> QWidget* {
                                // A view that outlives its window still ends its conversation.
                                std::weak_ptr<QuickAnswerConversationViewModel> model = viewModel;
                                return new QuickAnswerConversationWidgetView(
                                    viewModel,
                                    [weak, box, model] {
                                        if (!weak) return;
                                        if (box->value) {
                                            weak->closeResultWindow(box->value, true);
                                        } else if (auto m = model.lock()) {
                                            weak->endQuickAnswerSession(m->sessionId.get(), true);
                                        }
                                    },
                                    std::move(onDownloadAudio), std::move(onReask));
                            });
}

void WidgetWindowManager::setQuickAnswerSessionEnding(QuickAnswerSessionEnding ending) {
    sessionEnding_ = std::move(ending);
}

void WidgetWindowManager::endQuickAnswerSession(std::optional<QString> conversationID, bool endRemoteSession) {
    QPointer<WidgetWindowManager> weak(this);
    auto end = [weak, conversationID, endRemoteSession] {
        if (!weak) return;
        const auto ended = weak->endQuickAnswerSessionLocally(conversationID);
        if (!ended || !endRemoteSession) return;
        if (weak->sessionEnding_.endRemotely) {
            weak->sessionEnding_.endRemotely(*ended);
            return;
        }
        spawn([id = *ended](CancellationToken) -> QCoro::Task<void> {
            auto task = BackendManager::shared().endDictalineSession(id);
            co_await std::move(task);
        });
    };
    if (isMainThread())
        end();
    else if (auto main = Executor::main())
        main->post(std::move(end));
}

std::optional<QString> WidgetWindowManager::endQuickAnswerSessionLocally(const std::optional<QString>& conversationID) {
    assertMainThread();
    const QString current = sessionEnding_.currentConversationID ? sessionEnding_.currentConversationID() : QString();
    if (current.isEmpty()) return std::nullopt;
    if (conversationID && *conversationID != current) return std::nullopt;
    if (sessionEnding_.endLocally) sessionEnding_.endLocally(current);
    return current;
}

} // namespace ostrel
