#pragma once
// What the prompt-builder walkthrough puts beside its clips: the white info card, the hotkey
// panel with its keyboard diagram and key badges, the supported-apps and file-type grids, the
// action list and the one-line notices. They only display; texts arrive in the chosen language.

#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;

namespace ostrel {

// The walkthrough's own texts: the Chinese one exactly when the interface is "简体中文".
QString walkthroughText(const char* english, const char* chinese);

class PromptBuilderInfoCard : public QWidget {
    Q_OBJECT
public:
    // `content` (may be null) becomes the card's child under the texts.
    PromptBuilderInfoCard(const QString& title, const QString& detail, QWidget* content, QWidget* parent = nullptr);
    QString title() const;
    QString detail() const;
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* title_;
    QLabel* detail_;
    QWidget* content_ = nullptr;
};

class PromptBuilderMiniNotice : public QWidget {
    Q_OBJECT
public:
    explicit PromptBuilderMiniNotice(const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* text_;
};

struct PromptBuilderActionRow {
    QUuid id = QUuid::createUuid();
    QString icon;
    QString title;
    QString body;
};

class PromptBuilderActionList : public QWidget {
    Q_OBJECT
public:
    explicit PromptBuilderActionList(QList<PromptBuilderActionRow> rows, QWidget* parent = nullptr);
    const QList<PromptBuilderActionRow>& rows() const { return rows_; }

private:
    QList<PromptBuilderActionRow> rows_;
};

// One key as a blue capsule: the modifier's glyph and word, or the main key's name.
class PromptBuilderHotkeyBadge : public QWidget {
    Q_OBJECT
public:
    PromptBuilderHotkeyBadge(QString title, std::optional<QString> symbol, bool compact, bool hideTitle,
                             QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    const std::optional<QString>& symbol() const { return symbol_; }
    bool hidesTitle() const { return hideTitle_; }
    // What the badge shows, glyph first.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    std::optional<QString> symbol_;
    bool compact_;
    bool hideTitle_;
};

class PromptBuilderKeyboardKey : public QWidget {
    Q_OBJECT
public:
    PromptBuilderKeyboardKey(QString label, double width, std::optional<QString> symbol, bool isActive,
                             QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    bool isActive() const { return isActive_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    double width_;
    std::optional<QString> symbol_;
    bool isActive_;
};

// The left-hand block of a PC keyboard, 21 caps in five rows; only the digits 1–4 and the
// bottom row's Ctrl, Super and Alt can light.
class PromptBuilderKeyboardDiagram : public QWidget {
    Q_OBJECT
public:
    PromptBuilderKeyboardDiagram(const QSet<QString>& highlightedModifiers, const QString& highlightedKey,
                                 QWidget* parent = nullptr);
    QList<PromptBuilderKeyboardKey*> keys() const { return keys_; }
    // Labels of the lit caps, in drawing order.
    QStringList activeLabels() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<PromptBuilderKeyboardKey*> keys_;
};

class PromptBuilderHotkeyPanel : public QWidget {
    Q_OBJECT
public:
    PromptBuilderHotkeyPanel(const QString& hotkey, const QString& startLine, const QString& finishLine,
                             QWidget* parent = nullptr);
    QString hotkey() const { return hotkey_; }
    QString startLine() const { return startLine_; }
    QString finishLine() const { return finishLine_; }
    PromptBuilderKeyboardDiagram* diagram() const { return diagram_; }
    // The sentence from "Press" to " to start", each badge as its shown text.
    QStringList sentence() const;

    // The modifier glyphs ⌘ ⌃ ⌥ ⇧ anywhere in the text; left/right marks do not matter.
    static QSet<QString> modifierGlyphs(const QString& hotkey);
    // The main key in capitals under its PC name, "2" for a hotkey of modifiers alone. An "L" or
    // "R" counts as a side mark only right before a modifier glyph, so "⌥ Return" is ENTER.
    static QString keyName(const QString& hotkey);

private:
    QString hotkey_;
    QString startLine_;
    QString finishLine_;
    PromptBuilderKeyboardDiagram* diagram_ = nullptr;
    QStringList sentence_;
};

struct PromptBuilderAppSpec {
    QString bundleIdentifier;
    QString fallbackSymbol;
    QString name;

    // The eleven applications the select-text step presents.
    static const QList<PromptBuilderAppSpec>& supportedApps();
};

class PromptBuilderAppIconTile : public QWidget {
    Q_OBJECT
public:
    explicit PromptBuilderAppIconTile(PromptBuilderAppSpec spec, QWidget* parent = nullptr);
    const PromptBuilderAppSpec& spec() const { return spec_; }
    bool showsInstalledIcon() const { return !icon_.isNull(); }
    // The installed application's icon, or a null icon.
    static QIcon installedAppIcon(const QString& bundleIdentifier);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PromptBuilderAppSpec spec_;
    QIcon icon_;
};

class PromptBuilderSupportedAppsGrid : public QWidget {
    Q_OBJECT
public:
    explicit PromptBuilderSupportedAppsGrid(const QList<PromptBuilderAppSpec>& apps, QWidget* parent = nullptr);
    QList<PromptBuilderAppIconTile*> tiles() const { return tiles_; }
    // The closing "& more" tile's label.
    QString moreLabel() const;

private:
    QList<PromptBuilderAppIconTile*> tiles_;
    QString moreLabel_;
};

class PromptBuilderFileTile : public QWidget {
    Q_OBJECT
public:
    PromptBuilderFileTile(QString label, QString title, QString subtitle, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    const QString& title() const { return title_; }
    const QString& subtitle() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    QString title_;
    QString subtitle_;
};

class PromptBuilderFileTypeGrid : public QWidget {
    Q_OBJECT
public:
    struct FileType {
        QString label;
        QString title;
        QString subtitle;
    };
    explicit PromptBuilderFileTypeGrid(QWidget* parent = nullptr);
    // The six kinds of file material, in the current language.
    static QList<FileType> fileTypes();
    QList<PromptBuilderFileTile*> tiles() const { return tiles_; }

private:
    QList<PromptBuilderFileTile*> tiles_;
};

} // namespace ostrel
