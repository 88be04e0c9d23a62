// A program that shows itself on the accessibility bus the way a browser or a file manager
// does, without any toolkit: an X11 window (its class and title from the arguments) and, on the
// bus, an application with one active frame holding
//   --url U --selection S   a web document that names its address U and has the text S selected
//   --folder F              a location entry reading F
//   --items a,b --selected a  an item view whose items are a and b, with a selected
// Prints "ready <window id>" once both are up.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTextStream>

#include <atspi/atspi-constants.h>
#include <xcb/xcb.h>

#include <cstring>
#include <unistd.h>

struct Ref {
    QString name;
    QDBusObjectPath path;
};
Q_DECLARE_METATYPE(Ref)

QDBusArgument& operator<<(QDBusArgument& a, const Ref& r) {
    a.beginStructure();
    a << r.name << r.path;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Ref& r) {
    a.beginStructure();
    a >> r.name >> r.path;
    a.endStructure();
    return a;
}

namespace {

const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");

struct Node {
    QString path;
    QString parent; // empty: the application's parent, the desktop
    int role = 0;
    QString name;
    QStringList interfaces;
    QList<int> states;
    QStringList children;
    QString text;
    int selectionStart = 0, selectionEnd = 0;
    QString url;
    QStringList selected; // paths of selected children
};

Node makeNode(const QString& path, const QString& parent, int role, const QString& name, const QStringList& interfaces,
              const QList<int>& states) {
    Node n;
    n.path = path;
    n.parent = parent;
    n.role = role;
    n.name = name;
    n.interfaces = interfaces;
    n.states = states;
    return n;
}

class Tree : public QDBusVirtualObject {
public:
    QHash<QString, Node> nodes;
    QString busName;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        const auto it = nodes.constFind(m.path());
        if (it == nodes.constEnd()) return false;
        const Node& n = *it;
        const QString member = m.member();
        const QVariantList args = m.arguments();
        QDBusMessage reply = m.createReply();
        const auto ref = [&](const QString& path) {
            return path.isEmpty() ? Ref{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(kRoot)}
                                  : Ref{busName, QDBusObjectPath(path)};
        };
        if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            const QString property = args.value(1).toString();
            QVariant v;
            if (property == QLatin1String("Name"))
                v = n.name;
            else if (property == QLatin1String("Description") || property == QLatin1String("Locale") ||
                     property == QLatin1String("AccessibleId") || property == QLatin1String("Version") ||
                     property == QLatin1String("HelpText"))
                v = QString();
            else if (property == QLatin1String("ToolkitName"))
                v = QStringLiteral("shape");
            else if (property == QLatin1String("AtspiVersion"))
                v = QStringLiteral("2.1");
            else if (property == QLatin1String("Id"))
                v = 1;
            else if (property == QLatin1String("ChildCount"))
                v = int(n.children.size());
            else if (property == QLatin1String("Parent"))
                v = QVariant::fromValue(ref(n.parent));
            else if (property == QLatin1String("CharacterCount"))
                v = int(n.text.size());
            else if (property == QLatin1String("CaretOffset"))
                v = n.selectionEnd;
            else if (property == QLatin1String("NSelectedChildren"))
                v = int(n.selected.size());
            else
                return sendError(m, bus);
            reply << QVariant::fromValue(QDBusVariant(v));
        } else if (member == QLatin1String("GetRole")) {
            reply << uint(n.role);
        } else if (member == QLatin1String("GetRoleName") || member == QLatin1String("GetLocalizedRoleName")) {
            reply << QStringLiteral("role %1").arg(n.role);
        } else if (member == QLatin1String("GetState")) {
            uint bits[2] = {0, 0};
            for (int s : n.states) bits[s / 32] |= 1u << (s % 32);
            reply << QVariant::fromValue(QList<uint>{bits[0], bits[1]});
        } else if (member == QLatin1String("GetInterfaces")) {
            reply << QStringList(QStringList{QStringLiteral("org.a11y.atspi.Accessible")} + n.interfaces);
        } else if (member == QLatin1String("GetChildAtIndex")) {
            reply << QVariant::fromValue(ref(n.children.value(args.value(0).toInt())));
        } else if (member == QLatin1String("GetChildren")) {
            QList<Ref> refs;
            for (const QString& c : n.children) refs << ref(c);
            reply << QVariant::fromValue(refs);
        } else if (member == QLatin1String("GetIndexInParent")) {
            reply << int(nodes.value(n.parent).children.indexOf(n.path));
        } else if (member == QLatin1String("GetApplication")) {
            reply << QVariant::fromValue(ref(kRoot));
        } else if (member == QLatin1String("GetAttributes")) {
            reply << QVariant::fromValue(QMap<QString, QString>());
        } else if (member == QLatin1String("GetAttributeValue") ||
                   member == QLatin1String("GetDocumentAttributeValue")) {
            reply << (args.value(0).toString() == QLatin1String("DocURL") ? n.url : QString());
        } else if (member == QLatin1String("GetText")) {
            const int start = args.value(0).toInt();
            int end = args.value(1).toInt();
            if (end < 0 || end > n.text.size()) end = int(n.text.size());
            reply << n.text.mid(start, std::max(0, end - start));
        } else if (member == QLatin1String("GetNSelections")) {
            reply << (n.selectionEnd > n.selectionStart ? 1 : 0);
        } else if (member == QLatin1String("GetSelection")) {
            reply << n.selectionStart << n.selectionEnd;
        } else if (member == QLatin1String("GetSelectedChild")) {
            reply << QVariant::fromValue(ref(n.selected.value(args.value(0).toInt())));
        } else if (member == QLatin1String("IsChildSelected")) {
            reply << n.selected.contains(n.children.value(args.value(0).toInt()));
        } else {
            return sendError(m, bus);
        }
        bus.send(reply);
        return true;
    }

private:
    static bool sendError(const QDBusMessage& m, const QDBusConnection& bus) {
        bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), m.member()));
        return true;
    }
};

QString option(const QStringList& args, const char* name) {
    const qsizetype i = args.indexOf(QLatin1String(name));
    return i >= 0 ? args.value(i + 1) : QString();
}

// The accessibility bus: named in the environment, else by the session bus's launcher.
QString accessibilityBus() {
    const QString named = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!named.isEmpty()) return named;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    return reply.arguments().value(0).toString();
}

quint32 showWindow(const QString& windowClass, const QString& title) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 0;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const quint32 white = screen->white_pixel;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, &white);
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    const QByteArray cls = windowClass.toLatin1() + '\0' + windowClass.toLatin1() + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, cls.size(), cls.data());
    const QByteArray name = title.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, name.size(),
                        name.data());
    const quint32 pid = quint32(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, w);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
    xcb_flush(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return w; // the connection stays open for the life of the program
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Ref>();
    qDBusRegisterMetaType<QList<Ref>>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QStringList args = app.arguments();
    const QString title = option(args, "--title");

    Tree tree;
    const QString frame = QStringLiteral("/o/frame");
    Node root = makeNode(kRoot, {}, ATSPI_ROLE_APPLICATION, option(args, "--class"),
                         {QStringLiteral("org.a11y.atspi.Application")}, {});
    root.children << frame;
    tree.nodes.insert(kRoot, root);
    Node window = makeNode(frame, kRoot, ATSPI_ROLE_FRAME, title, {},
                           {ATSPI_STATE_ACTIVE, ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE, ATSPI_STATE_ENABLED});
    if (const QString url = option(args, "--url"); !url.isEmpty()) {
        const QString selection = option(args, "--selection");
        Node doc = makeNode(QStringLiteral("/o/doc"), frame, ATSPI_ROLE_DOCUMENT_WEB, title,
                            {QStringLiteral("org.a11y.atspi.Document"), QStringLiteral("org.a11y.atspi.Text")},
                            {ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE, ATSPI_STATE_FOCUSABLE, ATSPI_STATE_FOCUSED});
        doc.text = QStringLiteral("Before ") + selection + QStringLiteral(" after");
        doc.selectionStart = 7;
        doc.selectionEnd = 7 + int(selection.size());
        doc.url = url;
        tree.nodes.insert(doc.path, doc);
        window.children << doc.path;
    }
    if (const QString folder = option(args, "--folder"); !folder.isEmpty()) {
        Node entry = makeNode(QStringLiteral("/o/entry"), frame, ATSPI_ROLE_ENTRY, QString(),
                              {QStringLiteral("org.a11y.atspi.Text")},
                              {ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE, ATSPI_STATE_EDITABLE});
        entry.text = folder;
        tree.nodes.insert(entry.path, entry);
        window.children << entry.path;
    }
    if (const QString items = option(args, "--items"); !items.isEmpty()) {
        Node view = makeNode(QStringLiteral("/o/view"), frame, ATSPI_ROLE_LIST, QString(),
                             {QStringLiteral("org.a11y.atspi.Selection")},
                             {ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE, ATSPI_STATE_MANAGES_DESCENDANTS});
        const QStringList selected = option(args, "--selected").split(u',', Qt::SkipEmptyParts);
        int i = 0;
        for (const QString& name : items.split(u',')) {
            Node item = makeNode(QStringLiteral("/o/item%1").arg(i++), view.path, ATSPI_ROLE_LIST_ITEM, name, {},
                                 {ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE, ATSPI_STATE_SELECTABLE});
            if (selected.contains(name)) {
                item.states << ATSPI_STATE_SELECTED;
                view.selected << item.path;
            }
            view.children << item.path;
            tree.nodes.insert(item.path, item);
        }
        tree.nodes.insert(view.path, view);
        window.children << view.path;
    }
    tree.nodes.insert(frame, window);

    QDBusConnection bus = QDBusConnection::connectToBus(accessibilityBus(), QStringLiteral("a11y"));
    if (!bus.isConnected()) return 2;
    tree.busName = bus.baseService();
    if (!bus.registerVirtualObject(QStringLiteral("/"), &tree, QDBusConnection::SubPath)) return 3;
    QDBusMessage embed =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), kRoot,
                                       QStringLiteral("org.a11y.atspi.Socket"), QStringLiteral("Embed"));
    embed << QVariant::fromValue(Ref{tree.busName, QDBusObjectPath(kRoot)});
    if (bus.call(embed, QDBus::BlockWithGui).type() != QDBusMessage::ReplyMessage) return 4;

    const quint32 window_ = showWindow(option(args, "--class"), title);
    if (!window_) return 5;
    QTextStream(stdout) << "ready " << window_ << Qt::endl;
    return app.exec();
}
