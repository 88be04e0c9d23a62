#pragma once
// The first-run onboarding: one page per permission the program needs, then the memory
// introduction. It opens on the first page not yet done, moves only by its buttons, and on
// completion records it (and that the memory introduction was seen) before handing back.

#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace ostrel {

class PermissionManager;
class UserDefaults;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    struct Step {
        const char* icon;
        const char* titleKey;
        const char* descKey;
    };
    static constexpr int stepCount = 4; // the permission pages; the memory page is one past them
    static const Step steps[stepCount];
    static inline const QString completedKey = QStringLiteral("onboarding.completed");
    static inline const QString hasSeenIntroKey = QStringLiteral("settings.memoryLink.hasSeenIntro");

    explicit OnboardingView(std::function<void()> onComplete, QWidget* parent = nullptr);
    ~OnboardingView() override;

    int currentStep() const { return currentStep_; }
    bool isStepComplete(int index) const;
    void goBack();
    void advance();
    void completeOnboarding();
    void requestPermission(int index);
    // True once appearing found every page done and completed at once.
    bool completedOnAppear() const { return completedOnAppear_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void handleAppear();
    void stopPolling();
    void build();
    QWidget* permissionPage(const Step& step, bool granted);
    QWidget* memoryPage();

    std::function<void()> onComplete_;
    PermissionManager& permissions_;
    UserDefaults& defaults_;
    int currentStep_ = 0;
    bool polling_ = false;
    bool completedOnAppear_ = false;
};

} // namespace ostrel
