#pragma once
// The main window's selected page: owned by its root view, read and written by the window view,
// the sidebar and the pages that move to another page.

#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "ui/mainwindow/SidebarPage.h"

namespace ostrel {

class PageSelection : public ObservableObject {
    Q_OBJECT
public:
    explicit PageSelection(SidebarPage initial = SidebarPage::dashboard, QObject* parent = nullptr)
        : ObservableObject(parent), page(this, initial) {}

    Published<SidebarPage> page;
};

} // namespace ostrel
