#pragma once
// The root of the main window's content. From the account context the namespace coordinator
// publishes it shows the working interface, or a full-window shell: "Restoring your session…"
// while the local context is prepared (or before any context), the storage-error card when that
// preparation failed. The content is built anew whenever the context's render identity changes;
// the selected page belongs to this view and survives. Sign-out moves to the account page; a
// restored session moves from the account page to the dashboard once onboarding is completed.

#include "account/InternalErrorReason.h"
#include "runtime/NotificationCenter.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/mainwindow/SidebarView.h"

#include <QWidget>

class QAbstractButton;

namespace ostrel {

class MainWindowView;
class PageSelection;

class BootstrappingShellView : public QWidget {
    Q_OBJECT
public:
    explicit BootstrappingShellView(QWidget* parent = nullptr);
};

class InternalErrorShellView : public QWidget {
    Q_OBJECT
public:
    explicit InternalErrorShellView(InternalErrorReason reason, QWidget* parent = nullptr);

    InternalErrorReason reason() const { return reason_; }
    static QString title(InternalErrorReason reason);
    static QString message(InternalErrorReason reason);
    QAbstractButton* diagnosticsButton() const { return diagnostics_; }
    QAbstractButton* relaunchButton() const { return relaunch_; }

    // Opens the "diagnostics" folder of the application's data in the file manager.
    static void openDiagnostics();
    // Starts the program again and quits this one.
    static void relaunch();

private:
    InternalErrorReason reason_;
    QAbstractButton* diagnostics_ = nullptr;
    QAbstractButton* relaunch_ = nullptr;
};

class MainWindowRootView : public QWidget {
    Q_OBJECT
public:
    enum class Content { bootstrapping, internalError, main };

    explicit MainWindowRootView(SidebarPage selectedPage = SidebarPage::dashboard, SidebarView::Sources sources = {},
                                QWidget* parent = nullptr);
    ~MainWindowRootView() override;

    PageSelection& selection() const { return *selection_; }
    SidebarPage selectedPage() const;
    Content content() const { return content_; }
    // The render identity the content was built for.
    const QString& contentIdentity() const { return identity_; }
    QWidget* contentView() const { return view_; }
    // The working interface while it is shown, else null.
    MainWindowView* mainView() const;

private:
    NamespaceCoordinator& coordinator() const;
    void follow();

    std::unique_ptr<PageSelection> selection_;
    SidebarView::Sources sources_;
    Content content_ = Content::bootstrapping;
    QString identity_;
    QWidget* view_ = nullptr;
    QList<NotificationToken> observers_;
};

} // namespace ostrel
