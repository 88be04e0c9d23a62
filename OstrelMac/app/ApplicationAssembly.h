#pragma once
// The composition root: the shared services the program uses are installed here, in one place
// and in dependency order, before the event loop starts; a service the program starts using is
// added here too. Tests never call it: they install their own (the simulated desktop, a manual
// clock, temporary paths). The platform has no default and must be installed.

#include <QList>
#include <QString>

namespace ostrel {

class GuideHotkeys;
class GuidePracticeRecording;
class RecordingStateManager;

class GazeSidecarClient;
class HistoryStore;
class HotkeyManager;
class NamespaceCoordinator;
class QuickAnswerAttentionController;
class SelectionCaptureCoordinator;
class QuickAnswerDestinationCoordinator;
class WidgetWindowManager;
struct HistoryItem;

// Installs the services and opens the account layer, then wires them with wireApplication().
// Call once, with the QApplication created.
void assembleApplication();

// The hooks between layers that the program needs, on the shared instances of whatever services
// are installed: the hotkeys drive the recording manager, and the window manager can end a Quick
// Answer conversation and start a fresh destination round on an account switch. Tests call this
// on their own services to see that every hook is there.
void wireApplication();

// Closing the current conversation's window (or all windows, or an account switch) ends that
// conversation on the attention controller; a switch also begins a new destination-menu round.
// Gives the selection coordinator the on-screen placement of accessibility selections.
void wireSelectionCapture(SelectionCaptureCoordinator& coordinator);
// The terminal check of prompt cards, from the selection profiles.
// The attention controller's intake of the gaze companion's samples and window changes.
void wireGazeWindowChanges(GazeSidecarClient& gaze, QuickAnswerAttentionController& attention);
void wireTerminalLookup();
// The web targets' status line, from the bridge server and the browser's host set-up.
void wireBrowserBridgeStatus();
// How the local agents' shared bridges are made, each when first asked for.
void installAgentBridgeFactories();
void wireWindowManager(WidgetWindowManager& widgets, QuickAnswerAttentionController& attention,
                       QuickAnswerDestinationCoordinator& destination);
// The history page's conversation line: the conversation rebuilt from its turns becomes the
// current one (the backend's session of the one before ends) and its window opens; re-asking
// asks the reopened item again. False when the turns make no conversation. The window's re-run,
// re-ask and audio download do nothing while `mayAct` (when given) answers false.
bool openHistoryConversation(WidgetWindowManager& widgets, QuickAnswerAttentionController& attention,
                             const QList<HistoryItem>& turns, const HistoryItem& item, const QString& groupKey,
                             HistoryStore* store, const std::function<bool()>& mayAct = {});
// The destination menu arms the destination hotkey and follows the signed-in account's history.
void wireDestinations(QuickAnswerDestinationCoordinator& destinations, HotkeyManager& hotkeys,
                      NamespaceCoordinator& namespaces);
// The getting-started surfaces name the hotkey service's current hotkeys and see its presses;
// the guide's preview switch reaches the service.
void wireGuideHotkeys(HotkeyManager& hotkeys, GuideHotkeys& guide);
// The guide follows the recording manager's practice recording and sets its practice switch.
void wireGuidePracticeRecording(RecordingStateManager& recording, GuidePracticeRecording& guide);

} // namespace ostrel
