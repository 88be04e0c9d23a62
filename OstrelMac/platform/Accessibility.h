#pragma once
// The accessibility interface of other applications: elements, their attributes and actions,
// per-element messaging time-outs, window numbers, observers, and whether this process is
// trusted to use it. Calls are synchronous and may come from any thread; each answers the
// platform's result code, kept with its number, because callers classify failures by it (a
// tolerated "no value" is not a broken read).

#include "runtime/Clock.h"
#include "runtime/Geometry.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace ostrel {

enum class AXError : int {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204, // also: the messaging time-out expired
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

constexpr int axErrorCode(AXError e) { return static_cast<int>(e); }

// What an implementation keeps behind one element handle.
class AXElementRef {
public:
    virtual ~AXElementRef() = default;
    virtual bool isEqual(const AXElementRef& other) const = 0;
    virtual std::size_t hash() const = 0;
};

// One interface element of some application. Several handles may name the same element:
// equality and hashing follow the element, not the handle.
class AXElement {
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<const AXElementRef> ref) : ref_(std::move(ref)) {}

    bool isNull() const { return !ref_; }
    const AXElementRef* ref() const { return ref_.get(); }
    template <typename T>
    const T* as() const {
        return dynamic_cast<const T*>(ref_.get());
    }

    friend bool operator==(const AXElement& a, const AXElement& b) {
        if (!a.ref_ || !b.ref_) return !a.ref_ && !b.ref_;
        return a.ref_ == b.ref_ || a.ref_->isEqual(*b.ref_);
    }
    std::size_t hash() const { return ref_ ? ref_->hash() : 0; }

private:
    std::shared_ptr<const AXElementRef> ref_;
};

inline std::size_t qHash(const AXElement& e, std::size_t seed = 0) { return e.hash() ^ seed; }

struct AXRange {
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const AXRange&, const AXRange&) = default;
};

// One attribute value.
class AXValue {
public:
    enum class Kind { none, string, boolean, number, element, point, size, rect, range, array };

    AXValue() = default;
    AXValue(const QString& s) : v_(s) {}
    AXValue(const char* s) : v_(QString::fromUtf8(s)) {} // not the bool overload
    AXValue(bool b) : v_(b) {}
    template <typename N>
    requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>) AXValue(N n) : v_(double(n)) {}
    AXValue(const AXElement& e) : v_(e) {}
    AXValue(CGPoint p) : v_(p) {}
    AXValue(CGSize s) : v_(s) {}
    AXValue(const CGRect& r) : v_(r) {}
    AXValue(AXRange r) : v_(r) {}
    AXValue(std::vector<AXValue> values) : v_(std::move(values)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNone() const { return kind() == Kind::none; }

    std::optional<QString> string() const { return get<QString>(); }
    std::optional<bool> boolean() const { return get<bool>(); }
    std::optional<double> number() const { return get<double>(); }
    std::optional<AXElement> element() const { return get<AXElement>(); }
    std::optional<CGPoint> point() const { return get<CGPoint>(); }
    std::optional<CGSize> size() const { return get<CGSize>(); }
    std::optional<CGRect> rect() const { return get<CGRect>(); }
    std::optional<AXRange> range() const { return get<AXRange>(); }
    // Null unless the value is an array.
    const std::vector<AXValue>* array() const { return std::get_if<std::vector<AXValue>>(&v_); }

    friend bool operator==(const AXValue&, const AXValue&) = default;

private:
    template <typename T>
    std::optional<T> get() const {
        if (const T* p = std::get_if<T>(&v_)) return *p;
        return std::nullopt;
    }
    // Order matches Kind.
    std::variant<std::monostate, QString, bool, double, AXElement, CGPoint, CGSize, CGRect, AXRange,
                 std::vector<AXValue>>
        v_;
};

template <typename T>
struct AXResult {
    AXError error = AXError::success;
    T value{};
    bool ok() const { return error == AXError::success; }
};

// The attribute, action and notification names callers use, as the platform spells them.
namespace AXNames {
inline const QString role = QStringLiteral("AXRole");
inline const QString subrole = QStringLiteral("AXSubrole");
inline const QString roleDescription = QStringLiteral("AXRoleDescription");
inline const QString title = QStringLiteral("AXTitle");
inline const QString description = QStringLiteral("AXDescription");
inline const QString identifier = QStringLiteral("AXIdentifier");
inline const QString value = QStringLiteral("AXValue");
inline const QString selectedText = QStringLiteral("AXSelectedText");
inline const QString selectedTextRange = QStringLiteral("AXSelectedTextRange");
inline const QString numberOfCharacters = QStringLiteral("AXNumberOfCharacters");
inline const QString position = QStringLiteral("AXPosition");
inline const QString size = QStringLiteral("AXSize");
inline const QString children = QStringLiteral("AXChildren");
inline const QString parent = QStringLiteral("AXParent");
inline const QString windows = QStringLiteral("AXWindows");
inline const QString window = QStringLiteral("AXWindow");
inline const QString topLevelUIElement = QStringLiteral("AXTopLevelUIElement");
inline const QString focusedWindow = QStringLiteral("AXFocusedWindow");
inline const QString mainWindow = QStringLiteral("AXMainWindow");
inline const QString focusedUIElement = QStringLiteral("AXFocusedUIElement");
inline const QString focusedApplication = QStringLiteral("AXFocusedApplication");
inline const QString focused = QStringLiteral("AXFocused");
inline const QString enabled = QStringLiteral("AXEnabled");
inline const QString editable = QStringLiteral("AXEditable");
inline const QString main = QStringLiteral("AXMain");
inline const QString frontmost = QStringLiteral("AXFrontmost");
inline const QString document = QStringLiteral("AXDocument");
inline const QString url = QStringLiteral("AXURL");
inline const QString selectedChildren = QStringLiteral("AXSelectedChildren");
inline const QString manualAccessibility = QStringLiteral("AXManualAccessibility");
inline const QString enhancedUserInterface = QStringLiteral("AXEnhancedUserInterface");
// Parameterised: the screen bounds (global, y down) of an AXRange of the element's text.
inline const QString boundsForRange = QStringLiteral("AXBoundsForRange");

inline const QString pressAction = QStringLiteral("AXPress");
inline const QString raiseAction = QStringLiteral("AXRaise");
inline const QString confirmAction = QStringLiteral("AXConfirm");

inline const QString focusedUIElementChanged = QStringLiteral("AXFocusedUIElementChanged");
inline const QString focusedWindowChanged = QStringLiteral("AXFocusedWindowChanged");
inline const QString titleChanged = QStringLiteral("AXTitleChanged");
inline const QString valueChanged = QStringLiteral("AXValueChanged");
inline const QString selectedTextChanged = QStringLiteral("AXSelectedTextChanged");
inline const QString uiElementDestroyed = QStringLiteral("AXUIElementDestroyed");
} // namespace AXNames

// Notifications of one application; dropping the observer ends them.
class AXObserver {
public:
    virtual ~AXObserver() = default;
    virtual AXError addNotification(const AXElement& element, const QString& notification) = 0;
    virtual AXError removeNotification(const AXElement& element, const QString& notification) = 0;
};

// Called on the main thread with the element that changed and the notification's name.
using AXObserverCallback = std::function<void(const AXElement& element, const QString& notification)>;

class Accessibility : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Accessibility() override;

    // Whether this process may use the interface.
    virtual bool isProcessTrusted() const = 0;
    // Shows the platform's request for trust (where it has one); answers the trust now.
    virtual bool requestTrust() = 0;

    // Polls isProcessTrusted() every `interval` on the shared clock and emits trustChanged on
    // every change; a second start replaces the first. Main thread. Where the desktop tells of
    // its switch (trustSwitched), each poll reads what it told and asks nobody.
    void startTrustPolling(Clock::Duration interval);
    void stopTrustPolling();

    virtual AXElement systemWideElement() = 0;
    virtual AXElement applicationElement(qint64 processIdentifier) = 0;

    virtual AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) = 0;
    virtual AXResult<QStringList> copyAttributeNames(const AXElement& element) = 0;
    virtual AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) = 0;
    virtual AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) = 0;
    // The number of values of an array attribute, and `maxValues` of them from `index`.
    virtual AXResult<qint64> attributeValueCount(const AXElement& element, const QString& attribute) = 0;
    virtual AXResult<std::vector<AXValue>> copyAttributeValues(const AXElement& element, const QString& attribute,
                                                               qint64 index, qint64 maxValues) = 0;

    // The deepest element at a global point (top-left, y down), asked of an application
    // element or the system-wide one.
    virtual AXResult<AXElement> elementAtPosition(const AXElement& root, float x, float y) = 0;

    // An attribute that takes a parameter (boundsForRange with an AXRange). Implementations
    // without parameterised attributes answer parameterizedAttributeUnsupported.
    virtual AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                              const AXValue& parameter);

    virtual AXResult<QStringList> copyActionNames(const AXElement& element) = 0;
    virtual AXError performAction(const AXElement& element, const QString& action) = 0;

    virtual AXResult<qint64> processIdentifier(const AXElement& element) = 0;
    // The window-server number of the window the element lies in (0 is never a window).
    virtual AXResult<quint32> windowNumber(const AXElement& element) = 0;

    // How long calls to this element may wait for its application; on the system-wide
    // element, the default of every element. 0 restores the platform's default.
    virtual AXError setMessagingTimeout(const AXElement& element, float seconds) = 0;

    virtual AXResult<std::shared_ptr<AXObserver>> createObserver(qint64 processIdentifier,
                                                                 AXObserverCallback callback) = 0;

signals:
    void trustChanged(bool trusted);
    // The desktop told of a change of its accessibility switch, on the main thread:
    // isProcessTrusted() already answers `trusted`. Implementations whose desktop tells nothing
    // never emit it.
    void trustSwitched(bool trusted);

protected:
    // The array reads of an implementation that reads the whole array: its size, and a slice of it.
    static AXResult<qint64> arrayCount(const AXResult<AXValue>& array);
    static AXResult<std::vector<AXValue>> arraySlice(const AXResult<AXValue>& array, qint64 index, qint64 maxValues);

private:
    TimerHandle trustPoll_;
    std::optional<bool> lastTrust_;
};

} // namespace ostrel

template <>
struct std::hash<ostrel::AXElement> {
    std::size_t operator()(const ostrel::AXElement& e) const noexcept { return e.hash(); }
};
