#include "dictation/DictalineDeliveryPlan.h"
#include "dictation/DictalineDeliveryRenderMode.h"

#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

void useEnvironment(QHash<QString, QString> variables) {
    ServiceRegistry::instance().install(std::make_shared<Environment>(std::move(variables)));
}

void store(const char* key, const char* value) {
    UserDefaults::standard().set(QString::fromLatin1(key), QString::fromLatin1(value));
}

} // namespace

TEST(DictalineModes, EnvironmentThenSettingThenDefault) {
    using R = DictalineDeliveryRenderMode;
    struct Case {
        std::optional<QString> env;
        const char* stored; // nullptr: absent
        R render;
    };
    const std::vector<Case> cases = {
        {std::nullopt, nullptr, R::clean_context},
        {QStringLiteral("  ALWAYS_Markdown\n"), nullptr, R::always_markdown},
        {QStringLiteral("always_plain"), "simple_stack", R::always_plain}, // the environment wins
        {QStringLiteral("sideways"), "simple_stack", R::simple_stack},
        {QStringLiteral("   "), "always_xml", R::always_xml},
        {QStringLiteral("Adaptive"), nullptr, R::detailed_context},
        {std::nullopt, " ADAPTIVE ", R::detailed_context},
        {std::nullopt, "", R::clean_context},
        {std::nullopt, "sideways", R::clean_context},
        {std::nullopt, "smart_reference", R::smart_reference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.env.value_or(QStringLiteral("<unset>")) + QStringLiteral(" / ") +
                      QString::fromLatin1(c.stored ? c.stored : "<absent>"))
                         .toStdString());
        useEnvironment(c.env ? QHash<QString, QString>{{QStringLiteral("OSTREL_RENDER_MODE"), *c.env}}
                             : QHash<QString, QString>{});
        UserDefaults::standard().set(QStringLiteral("dictaline.deliveryRenderMode"), QVariant());
        if (c.stored) store("dictaline.deliveryRenderMode", c.stored);
        EXPECT_EQ(currentDeliveryRenderMode(), c.render);
    }
}

TEST(DictalineModes, PolishModeFallsBackToAuto) {
    useEnvironment({});
    EXPECT_EQ(currentPolishMode(), DictalinePolishMode::automatic);
    store("dictaline.polishMode", "whatever");
    EXPECT_EQ(currentPolishMode(), DictalinePolishMode::automatic);
    store("dictaline.polishMode", " Polished\n");
    EXPECT_EQ(currentPolishMode(), DictalinePolishMode::polished);
    useEnvironment({{QStringLiteral("OSTREL_POLISH_MODE"), QStringLiteral("FAITHFUL")}});
    EXPECT_EQ(currentPolishMode(), DictalinePolishMode::faithful);
    useEnvironment({{QStringLiteral("OSTREL_POLISH_MODE"), QStringLiteral("rewrite")}});
    EXPECT_EQ(currentPolishMode(), DictalinePolishMode::polished);
    EXPECT_EQ(toString(DictalinePolishMode::automatic), QStringLiteral("auto"));
    EXPECT_EQ(fromString<DictalinePolishMode>(u"Auto"), std::nullopt);
}

TEST(DictalineModes, ForcedCapabilityAndSourceLabels) {
    using R = DictalineDeliveryRenderMode;
    using C = DictalineTargetCapability;
    const std::vector<std::tuple<R, std::optional<C>, bool>> table = {
        {R::adaptive, std::nullopt, true},       {R::simple_stack, C::bare, false},
        {R::clean_context, std::nullopt, false}, {R::detailed_context, std::nullopt, true},
        {R::always_xml, C::llm, true},           {R::always_markdown, C::markdown, true},
        {R::always_plain, C::plain, true},       {R::smart_reference, std::nullopt, true},
    };
    for (const auto& [mode, forced, labels] : table) {
        SCOPED_TRACE(toString(mode).toStdString());
        EXPECT_EQ(forcedTargetCapability(mode), forced);
        EXPECT_EQ(includesSourceLabels(mode), labels);
    }
}

TEST(DictalineDeliveryPlan, DetectionRulesInOrder) {
    using C = DictalineTargetCapability;
    using R = DictalineTargetDetectionReason;
    struct Case {
        std::optional<QString> bundle;
        std::optional<QString> name;
        DictalineTargetDetection expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("Claude Terminal"), {C::plain, R::bundleDefault, true}},
        {QStringLiteral("COM.OPENAI.CHAT"), std::nullopt, {C::llm, R::nativeLLMApp, false}},
        {QStringLiteral("com.example.notes"), QStringLiteral("My CLAUDE helper"), {C::llm, R::nativeLLMApp, false}},
        {QStringLiteral("notion.id"), QStringLiteral("Notion"), {C::markdown, R::bundleDefault, false}},
        {QStringLiteral("com.example.x"), QStringLiteral("Linear Tasks"), {C::markdown, R::bundleDefault, false}},
        {QStringLiteral("com.example.x"), std::nullopt, {C::plain, R::bundleDefault, false}},
        {std::nullopt, QStringLiteral("Editor"), {C::plain, R::bundleDefault, false}},
        {std::nullopt, std::nullopt, {C::plain, R::unknown, false}},
        {QString(), QString(), {C::plain, R::unknown, false}},
        // Linux programs answer as the applications they stand for.
        {QStringLiteral("org.gnome.Terminal.desktop"), std::nullopt, {C::plain, R::bundleDefault, true}},
        {QStringLiteral("kitty"), std::nullopt, {C::plain, R::bundleDefault, true}},
        {QStringLiteral("Cursor"), std::nullopt, {C::llm, R::nativeLLMApp, false}},
        {QStringLiteral("obsidian"), std::nullopt, {C::markdown, R::bundleDefault, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.bundle.value_or(QStringLiteral("<none>")) + QStringLiteral(" / ") +
                      c.name.value_or(QStringLiteral("<none>")))
                         .toStdString());
        EXPECT_EQ(DictalineDeliveryPlan::capabilityFromHost(c.bundle, c.name), c.expected);
    }
}

TEST(DictalineDeliveryPlan, RouteCapabilityAndSwitches) {
    using Route = DictalineDeliveryRoute;
    using C = DictalineTargetCapability;
    using R = DictalineTargetDetectionReason;
    using M = DictalineDeliveryRenderMode;
    const auto focus = [](const char* bundle, bool canInject, const char* name = "") {
        return std::optional<FocusSnapshot>(
            FocusSnapshot{QString::fromLatin1(name), QString::fromLatin1(bundle), canInject, {}});
    };
    struct Case {
        std::optional<FocusSnapshot> focus;
        M mode;
        Route route;
        C capability;
        R reason;
        bool labels;
        bool fileReferences;
    };
    const std::vector<Case> cases = {
        {std::nullopt, M::clean_context, Route::widgetFallback, C::plain, R::unknown, false, false},
        {focus("com.tinyspeck.slackmacgap", true), M::detailed_context, Route::chat, C::markdown, R::bundleDefault,
         true, false},
        {focus("com.apple.MobileSMS", true), M::clean_context, Route::chat, C::plain, R::bundleDefault, false, false},
        {focus("com.openai.chat", true), M::clean_context, Route::aiInput, C::llm, R::nativeLLMApp, false, false},
        {focus("com.openai.chat", true), M::always_plain, Route::aiInput, C::plain, R::nativeLLMApp, true, false},
        {focus("com.apple.Terminal", true), M::clean_context, Route::editor, C::plain, R::bundleDefault, false, true},
        {focus("com.apple.Terminal", true), M::simple_stack, Route::editor, C::bare, R::bundleDefault, false, true},
        // Routing is case-sensitive, detection is not.
        {focus("COM.OPENAI.CHAT", true), M::clean_context, Route::editor, C::llm, R::nativeLLMApp, false, false},
        {focus("com.tinyspeck.slackmacgap", false), M::clean_context, Route::widgetFallback, C::markdown,
         R::bundleDefault, false, false},
        {focus("slack", true), M::clean_context, Route::chat, C::markdown, R::bundleDefault, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.focus ? c.focus->targetAppBundleID : QStringLiteral("<no focus>")).toStdString());
        const auto plan = DictalineDeliveryPlan::make(c.focus, {}, c.mode);
        EXPECT_EQ(plan.route, c.route);
        EXPECT_EQ(plan.targetBundleID, c.focus ? std::optional(c.focus->targetAppBundleID) : std::nullopt);
        EXPECT_EQ(plan.targetCapability, c.capability);
        EXPECT_EQ(plan.detectionReason, c.reason);
        EXPECT_EQ(plan.includesSourceLabels, c.labels);
        EXPECT_EQ(plan.supportsNativeFileReferences, c.fileReferences);
        EXPECT_FALSE(plan.includesImages);
    }
}

TEST(DictalineDeliveryPlan, ImagesAndTheModeInForce) {
    const auto material = [](DLMaterialType type) { return DLMaterial{QUuid::createUuid(), 0, std::nullopt, type}; };
    QList<DLMaterial> materials = {material(DLMaterialType::selectedText(QStringLiteral("a"))),
                                   material(DLMaterialType::fileReference(QStringLiteral("/tmp/a.txt"))),
                                   material(DLMaterialType::ocrText(QStringLiteral("b"), QStringLiteral("X")))};
    useEnvironment({{QStringLiteral("OSTREL_RENDER_MODE"), QStringLiteral("always_xml")}});
    auto plan = DictalineDeliveryPlan::make(std::nullopt, materials);
    EXPECT_FALSE(plan.includesImages);
    EXPECT_EQ(plan.targetCapability, DictalineTargetCapability::llm);
    materials.insert(1, material(DLMaterialType::screenshot(QStringLiteral("/tmp/s.png"))));
    EXPECT_TRUE(DictalineDeliveryPlan::make(std::nullopt, materials).includesImages);
    materials[1] = material(DLMaterialType::imageFile(QStringLiteral("/tmp/i.png")));
    EXPECT_TRUE(DictalineDeliveryPlan::make(std::nullopt, materials).includesImages);
}
