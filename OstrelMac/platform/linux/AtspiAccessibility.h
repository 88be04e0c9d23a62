#pragma once
// Other programs' interface elements over AT-SPI, the accessibility bus of Linux desktops.
// Roles, states and interfaces are translated into the names and results of the Accessibility
// interface. Every call runs on one worker thread that owns the bus connection (the client
// library is not thread-safe), with its own D-Bus time-out standing in for the messaging
// time-out. A password field's text is never read.

#include "platform/Accessibility.h"

#include <memory>
#include <optional>

namespace ostrel {

class X11Desktop;

class AtspiAccessibility final : public Accessibility {
    Q_OBJECT
public:
    // Null when the accessibility bus cannot be reached. The bus is joined once per process;
    // later calls share that connection. `x11` (may be null) gives elements their windows.
    // Time-outs are measured on `clock` (it must outlive this), else Clock::shared() at each call.
    static std::shared_ptr<AtspiAccessibility> connect(std::shared_ptr<X11Desktop> x11, Clock* clock = nullptr);
    ~AtspiAccessibility() override;

    // The text of a role name the element would report for an AT-SPI role (for tests and logs).
    static QString roleName(int atspiRole, bool multiLine);
    // How many of the client library's element objects that handles have held are still alive,
    // in handles or in the library's own tables (for benchmarks and tests).
    static std::size_t elementObjectsAlive();

    // Trusted while the bus is reachable and switched on; the request switches it on. The
    // switch is followed through its launcher's announcements (trustSwitched tells of each), so
    // an answer after the first asks nobody.
    bool isProcessTrusted() const override;
    bool requestTrust() override;

    AXElement systemWideElement() override;
    AXElement applicationElement(qint64 processIdentifier) override;

    AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) override;
    AXResult<QStringList> copyAttributeNames(const AXElement& element) override;
    AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) override;
    AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) override;
    AXResult<qint64> attributeValueCount(const AXElement& element, const QString& attribute) override;
    AXResult<std::vector<AXValue>> copyAttributeValues(const AXElement& element, const QString& attribute, qint64 index,
                                                       qint64 maxValues) override;
    AXResult<AXElement> elementAtPosition(const AXElement& root, float x, float y) override;
    // boundsForRange through the Text interface's range extents, in screen coordinates.
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                      const AXValue& parameter) override;
    AXResult<QStringList> copyActionNames(const AXElement& element) override;
    AXError performAction(const AXElement& element, const QString& action) override;
    AXResult<qint64> processIdentifier(const AXElement& element) override;
    AXResult<quint32> windowNumber(const AXElement& element) override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(qint64 processIdentifier,
                                                         AXObserverCallback callback) override;

private:
    AtspiAccessibility(std::shared_ptr<X11Desktop> x11, Clock* clock);
    Clock& clock() const;

    std::shared_ptr<X11Desktop> x11_;
    Clock* clock_ = nullptr;
    std::optional<bool> reportedTrust_;
};

} // namespace ostrel
