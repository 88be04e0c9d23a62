#pragma once
// The first-run onboarding: the four desktop permissions one page each, then the page on the
// local memory, then completion. It opens on the first page that is not complete (or completes at
// once when none is left), polls the permissions while it is on screen, and never moves on by
// itself when a permission comes in: Back, Skip, Next and Continue Setup move it.

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class QHBoxLayout;

namespace ostrel {

class PermissionManager;
class UserDefaults;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static inline const QString completedKey = QStringLiteral("onboarding.completed");
    static inline const QString hasSeenMemoryIntroKey = QStringLiteral("settings.memoryLink.hasSeenIntro");

    // One permission page.
    struct Step {
        QString icon;
        QString titleKey;
        QString descKey;
    };
    // The permission pages, in order; the memory page is the index one past them.
    static const QList<Step>& steps();
    static qint64 memoryPageIndex() { return steps().size(); }

    // `permissions` and `defaults` are the shared ones when null.
    explicit OnboardingView(std::function<void()> onComplete, PermissionManager* permissions = nullptr,
                            UserDefaults* defaults = nullptr, QWidget* parent = nullptr);
    ~OnboardingView() override;

    qint64 currentStep() const { return currentStep_; }
    // Whether page `index` is done: its permission, or the memory introduction seen; any other
    // index is not.
    bool isStepComplete(qint64 index) const;
    // False for a permission page whose permission this desktop never asks for.
    bool isStepNeeded(qint64 index) const;

    // Runs each time the view comes on screen: starts the poll and opens the first incomplete
    // page, or completes when every page is done.
    void handleAppear();
    // Runs when it goes away: the poll stops.
    void handleDisappear();
    void goBack();
    void advance();
    // Continue Setup: records completion and the memory introduction as seen, whatever the
    // permissions say.
    void completeOnboarding();
    // The page button's action for page `index`; nothing for an index without one.
    void requestPermission(qint64 index);

    // What is on screen (null where the control is absent).
    QAbstractButton* backButton() const { return back_; }
    QAbstractButton* skipButton() const { return skip_; }
    QAbstractButton* nextButton() const { return next_; }
    QAbstractButton* continueButton() const { return continue_; }
    QAbstractButton* actionButton() const { return action_; }
    QString pageTitle() const;
    QString statusText() const;
    // Shown after "open settings" found no pane on this desktop.
    QString settingsNotice() const;
    int dotCount() const;
    int highlightedDot() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PermissionManager& permissions() const;
    UserDefaults& defaults() const;
    void setStep(qint64 step);
    void complete();
    void render();
    void buildPermissionPage(const Step& step, bool granted);
    void buildMemoryPage();
    void buildNavigation(bool done);

    std::function<void()> onComplete_;
    QPointer<PermissionManager> permissions_;
    UserDefaults* defaults_ = nullptr;
    qint64 currentStep_ = 0;
    bool polling_ = false;
    bool settingsUnavailable_ = false;
    QString rendered_;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* dots_ = nullptr;
    QWidget* card_ = nullptr;
    QVBoxLayout* cardLayout_ = nullptr;
    QHBoxLayout* navLayout_ = nullptr;
    QPointer<QAbstractButton> back_;
    QPointer<QAbstractButton> skip_;
    QPointer<QAbstractButton> next_;
    QPointer<QAbstractButton> continue_;
    QPointer<QAbstractButton> action_;
    QPointer<QLabel> pageTitle_;
    QPointer<QLabel> status_;
    QPointer<QLabel> notice_;
};

} // namespace ostrel
