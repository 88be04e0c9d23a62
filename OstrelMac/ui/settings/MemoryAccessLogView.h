#pragma once
// The read-only sheet of outside AI clients' memory tool calls: the newest 200, narrowed by tool,
// each row opening to the memory identifiers it returned. Reads happen off the GUI thread.

#include "history/MemoryAccessLogStore.h"
#include "runtime/Task.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class SegmentedControl;

enum class MemoryAccessLogToolFilter { all, search, recall, list, delete_ };
QString toString(MemoryAccessLogToolFilter filter);
std::optional<MemoryAccessLogToolFilter> memoryAccessLogToolFilterFromString(const QString& raw);
bool matches(MemoryAccessLogToolFilter filter, const QString& tool);

class MemoryAccessLogRow : public QWidget {
    Q_OBJECT
public:
    MemoryAccessLogRow(MemoryAccessLogEvent event, QWidget* parent = nullptr);
    // The label of a known tool, else the tool's own name.
    static QString toolLabel(const QString& tool);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    const MemoryAccessLogEvent& event() const { return event_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    MemoryAccessLogEvent event_;
    bool expanded_ = false;
    QWidget* details_ = nullptr;
};

class MemoryAccessLogView : public QDialog {
    Q_OBJECT
public:
    static constexpr int fetchLimit = 200;

    // No store without a namespace or for the signed-out one; the log then stays empty.
    explicit MemoryAccessLogView(const std::optional<Namespace>& ns, QWidget* parent = nullptr);
    MemoryAccessLogView(std::optional<MemoryAccessLogStore> store, QWidget* parent);
    ~MemoryAccessLogView() override;

    void reload();
    bool isLoading() const { return loadTask_.has_value() && !loadTask_->isFinished(); }
    const QList<MemoryAccessLogEvent>& events() const { return events_; }
    void setEvents(QList<MemoryAccessLogEvent> events);
    MemoryAccessLogToolFilter filter() const { return filter_; }
    void setFilter(MemoryAccessLogToolFilter filter);
    QList<MemoryAccessLogEvent> filteredEvents() const;
    QList<MemoryAccessLogRow*> rows() const;
    QWidget* emptyState() const { return empty_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    std::optional<MemoryAccessLogStore> store_;
    QList<MemoryAccessLogEvent> events_;
    MemoryAccessLogToolFilter filter_ = MemoryAccessLogToolFilter::all;
    std::optional<TaskHandle<void>> loadTask_;
    bool appeared_ = false;
    SegmentedControl* filterControl_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* scroll_ = nullptr;
};

} // namespace ostrel
