#pragma once
// The marks of a pre-release build and of the chosen update channel: the "BETA" capsule in its
// regular and compact sizes, the sidebar header's beta mark, and the "Beta"/"Stable" channel
// capsule. Texts are looked up again whenever the interface language changes.

#include <QWidget>

namespace ostrel {

class Bundle;

// True when the bundle's "OstrelBuildChannel" reads "beta" (trimmed, any letter case).
bool sidebarShowsBetaMark(const Bundle& bundle);

class BetaBuildBadge : public QWidget {
    Q_OBJECT
public:
    explicit BetaBuildBadge(bool compact, QWidget* parent = nullptr);
    bool compact() const { return compact_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool compact_;
};

// The sidebar's own beta mark: symbol and text in violet, no capsule, never compressed.
class SidebarBetaMark : public QWidget {
    Q_OBJECT
public:
    explicit SidebarBetaMark(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class UpdateChannelBadge : public QWidget {
    Q_OBJECT
public:
    explicit UpdateChannelBadge(bool isBeta, QWidget* parent = nullptr);
    bool isBeta() const { return isBeta_; }
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isBeta_;
};

} // namespace ostrel
