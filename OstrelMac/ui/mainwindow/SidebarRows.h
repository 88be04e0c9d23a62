#pragma once
// The two kinds of sidebar row: a page row (symbol and title, the selected and hovered looks)
// and a link row that opens a web page in the default browser. Both take clicks on their whole
// padded area and keep their own hover state.

#include "ui/mainwindow/SidebarPage.h"

#include <QAbstractButton>
#include <QUrl>

#include <functional>
#include <optional>

namespace ostrel {

class UserDefaults;

class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(SidebarPage page, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);

    SidebarPage page() const { return page_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    bool isHovered() const { return isHovered_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SidebarPage page_;
    bool isSelected_;
    bool isHovered_ = false;
};

class ExternalLinkRow : public QAbstractButton {
    Q_OBJECT
public:
    ExternalLinkRow(QString icon, QString label, QUrl url, QWidget* parent = nullptr);

    const QString& icon() const { return icon_; }
    const QString& label() const { return label_; }
    void setLabel(const QString& label);
    const QUrl& url() const { return url_; }
    bool isHovered() const { return isHovered_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString icon_;
    QString label_;
    QUrl url_;
    bool isHovered_ = false;
};

// The sidebar's help links: their label keys, symbols and the settings that hold their addresses.
struct HelpLink {
    QString labelKey;
    QString icon;
    QString addressKey; // the user default with the address
    QString defaultPath;
};
QList<HelpLink> helpLinks();

// The setting's address, else the build's web site (Info.json "OstrelWebsiteURL") with the
// link's default path; nothing unless it is an http or https address with a host, so a link
// elsewhere (a file, a script, another program's scheme) is never offered.
std::optional<QUrl> helpLinkAddress(const HelpLink& link, UserDefaults& defaults);

} // namespace ostrel
