#pragma once
// The Memory & Privacy pane: whether results are remembered, the saved-memory notice, how long
// screenshot files are kept, and the entry to the outside AI clients' access log.

#include "account/Namespace.h"
#include "ui/settings/MemoryAccessLogView.h"
#include "ui/settings/SettingsControls.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;

namespace ostrel {

class ToggleSettingRow;

// The row that opens the access log: title, description and a chevron, all one button.
class MemoryAccessLogSettingRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit MemoryAccessLogSettingRow(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class MemoryPrivacyPane : public QWidget {
    Q_OBJECT
public:
    static inline const QString memoryLinkKey = QStringLiteral("settings.memoryLink.enabled");
    static inline const QString updatedNoticeKey = QStringLiteral("settings.memoryLink.updatedNoticeEnabled");
    static inline const QString retentionKey = QStringLiteral("settings.memoryLink.mediaRetentionDays");

    MemoryPrivacyPane(const SettingsPaneContext& context, QWidget* parent = nullptr);

    ToggleSettingRow* memoryLinkRow() const { return memoryLink_; }
    ToggleSettingRow* updatedNoticeRow() const { return notice_; }
    QComboBox* retentionPicker() const { return retention_; }
    QAbstractButton* accessLogRow() const { return accessLog_; }
    MemoryAccessLogView* accessLogSheet() const { return sheet_; }
    void showMemoryAccessLog();
    // The namespace of the current account's history store, if there is one.
    static std::optional<Namespace> currentNamespace();

private:
    SettingsPaneContext context_;
    ToggleSettingRow* memoryLink_ = nullptr;
    ToggleSettingRow* notice_ = nullptr;
    QComboBox* retention_ = nullptr;
    QAbstractButton* accessLog_ = nullptr;
    QPointer<MemoryAccessLogView> sheet_;
};

} // namespace ostrel
