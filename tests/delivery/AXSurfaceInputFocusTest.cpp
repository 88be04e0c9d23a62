#include "AXSurfaceFixture.h"
#include "delivery/AXSurfaceInputResolver.h"
#include "support/runtime/TestSupport.h"

#include <QRegularExpression>

namespace ostrel {
namespace {

using test::advance;
using test::sim;
using test::uptime;
using FF = AXSurfaceInputFocusFailure;
using FK = FF::Kind;
using Availability = SurfaceSemanticFocusActionAvailability;
using Action = SurfaceSemanticFocusAction;

FF fail(FK kind, std::optional<qint32> code = std::nullopt) { return FF{kind, code}; }

class FocusTest : public test::AXSurfaceWorld {
protected:
    void SetUp() override {
        AXSurfaceWorld::SetUp();
        other = sim().launch(QStringLiteral("com.example.other"), QStringLiteral("Other"), false);
        sim().activate(pid);
    }

    // The field as the resolver found it just now.
    AXSurfaceInputResolution resolved() {
        auto outcome =
            resolver.resolveWithSettleSchedule(target(), AXSurfaceInputCapabilityProfile::completeWindowGraph, {});
        auto* r = std::get_if<AXSurfaceInputResolution>(&outcome);
        EXPECT_TRUE(r) << "no resolution";
        return r ? *r : AXSurfaceInputResolution{};
    }
    static AXSurfaceInputResolution withHandle(AXSurfaceInputResolution r, AXSurfaceInputSelectionHandleRef handle) {
        r.selectionHandle = std::move(handle);
        return r;
    }
    std::optional<FF> focus(const AXSurfaceInputResolution& r, std::function<bool()> cancel = {}) {
        return resolver.focusSynchronously(r, true, cancel).failed;
    }
    std::optional<FF> write(const AXSurfaceInputResolution& r, std::function<bool()> cancel = {}) {
        return resolver.focusSynchronously(r, false, cancel).failed;
    }

    AXSurfaceInputResolver resolver;
    qint64 other = 0;
};

TEST_F(FocusTest, FocusingWritesTheAttributeAndConfirmsTheFocusLandedInside) {
    const auto r = resolved();
    EXPECT_FALSE(focus(r));
    EXPECT_EQ(sim().focusedElement(), field);

    // The application puts the focus on an inner input of the one found: still confirmed.
    const SimElementId box = sim().addTextField(window, CGRect(500, 600, 300, 30), {}, QStringLiteral("AXComboBox"));
    const SimElementId inner = sim().addTextField(box, CGRect(502, 602, 280, 26));
    auto onBox =
        withHandle(r, std::make_shared<AXSurfaceInputSelectionHandle>(handle(box), uptime(), resolver.ownerID()));
    sim().onAccessibilityCall([&](const QString& call, SimElementId) {
        if (call == AXNames::focusedUIElement && sim().focusedElement() == box) sim().focus(inner);
    });
    EXPECT_FALSE(focus(onBox));
    EXPECT_EQ(sim().focusedElement(), inner);
    sim().onAccessibilityCall({});

    // The write alone reports focused as soon as it succeeds, wherever the focus goes next.
    const SimElementId elsewhere = sim().addTextField(window, CGRect(150, 150, 100, 24));
    sim().onAccessibilityCall([&](const QString&, SimElementId) {
        if (sim().focusedElement() == field) sim().focus(elsewhere);
    });
    EXPECT_FALSE(write(resolved()));
}

TEST_F(FocusTest, TheHandleIsTrustedOnlyFromItsResolverAndWhileYoung) {
    const auto r = resolved();
    AXSurfaceInputResolver otherResolver;
    const AXElement e = r.selectionHandle->element();
    struct Case {
        const char* what;
        AXSurfaceInputSelectionHandleRef handle;
        FK expected;
    };
    const double now = uptime();
    const std::vector<Case> cases = {
        {"no handle", nullptr, FK::selectionUnavailable},
        {"reader's handle", std::make_shared<AXSurfaceInputSelectionHandle>(e, now), FK::selectionOwnerMismatch},
        {"another resolver's", std::make_shared<AXSurfaceInputSelectionHandle>(e, now, otherResolver.ownerID()),
         FK::selectionOwnerMismatch},
        {"older than 1 s", std::make_shared<AXSurfaceInputSelectionHandle>(e, now - 1.001, resolver.ownerID()),
         FK::selectionExpired},
        {"from the future", std::make_shared<AXSurfaceInputSelectionHandle>(e, now + 0.01, resolver.ownerID()),
         FK::selectionExpired},
    };
    for (const Case& c : cases) {
        const auto withIt = withHandle(r, c.handle);
        int asked = 0;
        sim().clearAccessibilityCalls();
        EXPECT_EQ(focus(withIt, [&] { return ++asked, false; }), fail(c.expected)) << c.what;
        EXPECT_EQ(write(withIt), fail(c.expected)) << c.what;
        EXPECT_EQ(resolver.declaredFocusActionSynchronously(withIt), Availability::unavailable(fail(c.expected)))
            << c.what;
        EXPECT_EQ(resolver.performFocusActionSynchronously(Action::press, withIt).failed, fail(c.expected)) << c.what;
        EXPECT_TRUE(sim().accessibilityCalls().isEmpty()) << c.what; // refused before any message
        if (c.expected == FK::selectionUnavailable) {
            EXPECT_EQ(asked, 1);
        }
    }

    // Exactly 1.0 s old still passes.
    sim().setAccessibilityCallLatency({});
    const auto edge = withHandle(r, std::make_shared<AXSurfaceInputSelectionHandle>(e, now - 1.0, resolver.ownerID()));
    EXPECT_EQ(resolver.declaredFocusActionSynchronously(edge).kind, Availability::Kind::notDeclared);
}

TEST_F(FocusTest, ATargetThatChangedSinceTheReadIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> change;
        FK expected;
        bool semanticToo; // the semantic check refuses it as well
    };
    const quint32 second = sim().addWindow(pid, CGRect(1400, 100, 300, 300));
    sim().raiseWindow(windowNumber);
    const std::vector<Case> cases = {
        {"another application frontmost", [&] { sim().activate(other); }, FK::targetNotFrontmost, false},
        {"the input moved to another window", [&] { sim().setElementWindowNumber(field, second); },
         FK::exactWindowIdentityMismatch, true},
        {"the input now belongs to another process", [&] { sim().setElementProcess(field, other); },
         FK::processIdentityMismatch, true},
        {"disabled", [&] { sim().setAttribute(field, AXNames::enabled, false); }, FK::notWritable, false},
        {"focus not settable", [&] { sim().setSettable(field, AXNames::focused, false); }, FK::notFocusable, false},
        {"the application quit", [&] { sim().quit(pid); }, FK::processMissing, true},
    };
    for (const Case& c : cases) {
        const auto r = resolved();
        c.change();
        EXPECT_EQ(focus(r), fail(c.expected)) << c.what;
        const auto semantic = resolver.declaredFocusActionSynchronously(r);
        if (c.semanticToo)
            EXPECT_EQ(semantic, Availability::unavailable(fail(c.expected))) << c.what;
        else
            EXPECT_NE(semantic.kind, Availability::Kind::unavailable) << c.what;
        if (c.expected == FK::processMissing) break; // the last case
        sim().activate(pid);
        sim().setElementWindowNumber(field, windowNumber);
        sim().setElementProcess(field, pid);
        sim().setAttribute(field, AXNames::enabled, true);
        sim().setSettable(field, AXNames::focused, true);
    }
}

TEST_F(FocusTest, WritabilityFollowsTheEvidenceOfFourReads) {
    struct Case {
        const char* what;
        QString role;
        std::function<void(SimElementId)> script;
        bool writable;
    };
    const auto unsupported = [](const QString& attribute) {
        return [attribute](SimElementId e) { sim().failCalls(e, AXError::attributeUnsupported, attribute); };
    };
    const std::vector<Case> cases = {
        {"field, enabled false", QStringLiteral("AXTextField"),
         [](SimElementId e) { sim().setAttribute(e, AXNames::enabled, false); }, false},
        {"field, enabled unsupported", QStringLiteral("AXTextField"), unsupported(AXNames::enabled), false},
        {"area without editable, nothing settable", QStringLiteral("AXTextArea"),
         [&](SimElementId e) {
             unsupported(AXNames::editable)(e);
             unsupported(AXNames::value)(e);
             unsupported(AXNames::selectedText)(e);
         },
         false},
        {"area without editable, value settable", QStringLiteral("AXTextArea"),
         [&](SimElementId e) {
             unsupported(AXNames::editable)(e);
             unsupported(AXNames::selectedText)(e);
         },
         true},
        {"combo box, editable, selection without value", QStringLiteral("AXComboBox"),
         [](SimElementId e) {
             sim().setSettable(e, AXNames::value, false);
             sim().failCalls(e, AXError::noValue, AXNames::selectedText);
         },
         true},
        {"static text", QStringLiteral("AXStaticText"), [](SimElementId) {}, false},
    };
    for (const Case& c : cases) {
        const SimElementId e = sim().addTextField(window, CGRect(500, 700, 200, 24), {}, c.role);
        c.script(e);
        const auto r = withHandle(
            resolved(), std::make_shared<AXSurfaceInputSelectionHandle>(handle(e), uptime(), resolver.ownerID()));
        sim().clearAccessibilityCalls();
        const auto result = write(r);
        EXPECT_EQ(result, c.writable ? std::nullopt : std::optional<FF>(fail(FK::notWritable))) << c.what;
        // All four reads are made whatever the role.
        const QStringList calls = sim().accessibilityCalls();
        for (const QString& attribute : {AXNames::enabled, AXNames::editable, AXNames::value, AXNames::selectedText})
            EXPECT_TRUE(calls.contains(QStringLiteral("%1 %2").arg(attribute).arg(e))) << c.what;
        sim().removeElement(e);
    }
}

TEST_F(FocusTest, UnconfirmedFocusIsTriedAgainUntilTheHandleAges) {
    const SimElementId app = sim().applicationElement(pid);
    sim().failCalls(app, AXError::noValue, AXNames::focusedUIElement);
    const auto r = resolved();
    const double start = uptime();
    sim().clearAccessibilityCalls();
    EXPECT_EQ(focus(r), fail(FK::focusNotConfirmed));
    // Four writes, 0.12 s apart.
    EXPECT_EQ(sim().accessibilityCalls().filter(QRegularExpression(QStringLiteral("^AXFocusedUIElement "))).size(), 4);
    EXPECT_NEAR(uptime() - start, 0.36, 1e-6);
    sim().clearFailures(app);

    // A focus in another window of the same application is refused at once.
    const quint32 second = sim().addWindow(pid, CGRect(1400, 100, 300, 300));
    const SimElementId there = sim().addTextField(sim().windowElement(second), CGRect(1450, 150, 100, 24));
    sim().raiseWindow(windowNumber);
    sim().onAccessibilityCall([&](const QString& call, SimElementId) {
        if (call == AXNames::focusedUIElement && sim().focusedElement() == field) sim().focus(there);
    });
    const auto again = resolved();
    const double before = uptime();
    EXPECT_EQ(focus(again), fail(FK::exactWindowIdentityMismatch));
    EXPECT_EQ(uptime(), before);
    sim().onAccessibilityCall({});
}

TEST_F(FocusTest, AStopEndsFocusingEvenRightAfterTheWrite) {
    const SimElementId app = sim().applicationElement(pid);
    sim().failCalls(app, AXError::noValue, AXNames::focusedUIElement);
    const auto r = resolved();
    const double start = uptime();
    EXPECT_EQ(focus(r, [&] { return uptime() - start >= 0.05; }), fail(FK::cancelled));
    EXPECT_LE(uptime() - start, 0.05 + AXSurfaceInputResolver::settleSlice + 1e-9);
    sim().clearFailures(app);

    const auto fresh = resolved();
    sim().focus(window);
    // The first question after the write says stop: the attribute stays written.
    EXPECT_EQ(focus(fresh, [&] { return sim().focusedElement() == field; }), fail(FK::cancelled));
    EXPECT_EQ(sim().focusedElement(), field);
}

TEST_F(FocusTest, ADisabledInterfaceIsUnavailableToFocusingButACodeToTheSemanticCheck) {
    const auto r = resolved();
    sim().setTrusted(false);
    EXPECT_EQ(focus(r), fail(FK::accessibilityUnavailable));
    EXPECT_EQ(resolver.declaredFocusActionSynchronously(r), Availability::unavailable(fail(FK::axError, -25211)));
}

TEST_F(FocusTest, PressActionsAreDeclaredAndPerformed) {
    const auto r = resolved();
    struct Case {
        QStringList actions;
        Availability expected;
    };
    const std::vector<Case> cases = {
        {{AXNames::pressAction}, Availability::declared(Action::press)},
        {{AXNames::raiseAction, AXNames::pressAction}, Availability::declared(Action::raiseThenPress)},
        {{AXNames::raiseAction}, Availability::notDeclared()},
    };
    for (const Case& c : cases) {
        sim().setActions(field, c.actions);
        EXPECT_EQ(resolver.declaredFocusActionSynchronously(r), c.expected) << c.actions.join(u',').toStdString();
    }
    sim().failCalls(field, AXError::attributeUnsupported, QStringLiteral("actions"));
    EXPECT_EQ(resolver.declaredFocusActionSynchronously(r), Availability::notDeclared());

    // A failing raise is ignored; a failing press is reported with its code.
    sim().clearFailures(field);
    sim().setActions(field, {AXNames::pressAction});
    sim().focus(window);
    EXPECT_TRUE(resolver.performFocusActionSynchronously(Action::raiseThenPress, r).isPerformed());
    EXPECT_EQ(sim().focusedElement(), field);
    sim().failCalls(field, AXError::cannotComplete, AXNames::pressAction);
    EXPECT_EQ(resolver.performFocusActionSynchronously(Action::press, r).failed, fail(FK::axError, -25204));
    EXPECT_EQ(rawValue(Action::raiseThenPress), QStringLiteral("raise_then_press"));
}

TEST_F(FocusTest, TheAsyncOperationsRunOnTheResolversQueue) {
    const auto r = resolved();
    bool onQueue = false;
    const auto result = test::await(resolver.focus(r, [&] {
        onQueue = resolver.operationQueue().isCurrent();
        return false;
    }));
    EXPECT_TRUE(result.isFocused());
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(test::await(resolver.writeFocusAttribute(r, {})).isFocused());
    EXPECT_EQ(test::await(resolver.declaredFocusAction(r)).kind, Availability::Kind::notDeclared);
    EXPECT_FALSE(test::await(resolver.performFocusAction(Action::press, r)).isPerformed());
}

} // namespace
} // namespace ostrel
