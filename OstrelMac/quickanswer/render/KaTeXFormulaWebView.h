#pragma once
// Display formulas typeset by KaTeX in small transparent web views that take no mouse input.
// `MathFormulaView` is the framed box an answer shows for each formula; its height follows what
// the page measures. `KaTeXFormulaWebView` loads the one-formula page (once per render key) and
// passes the height the page reports to its binding, through its `Coordinator`. The web engine
// comes from its plugin when the first view is shown; without it a view shows the formula's
// source text.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ostrel {

class FormulaPage;

// Where a formula view writes the height its page measured.
struct FormulaHeightBinding {
    std::function<double()> get;
    std::function<void(double)> set;
};

// Receives a formula page's "height" messages.
class KaTeXFormulaCoordinator : public QObject {
    Q_OBJECT
public:
    explicit KaTeXFormulaCoordinator(FormulaHeightBinding height) : height(std::move(height)) {}

    // The script message callback: ignores other names and bodies that are no number, clamps to
    // 32…420 and writes only changes of more than 0.5.
    void didReceiveScriptMessage(const QString& name, const QVariant& body);
    // What the page's `postMessage` reaches.
    Q_INVOKABLE void postMessage(const QVariant& body);

    FormulaHeightBinding height;
    // The key of the page last loaded; none before the first load.
    std::optional<QString> renderKey;
};

class KaTeXFormulaWebView : public QWidget {
    Q_OBJECT
public:
    using HeightBinding = FormulaHeightBinding;
    using Coordinator = KaTeXFormulaCoordinator;

    KaTeXFormulaWebView(QString tex, bool displayMode, HeightBinding height, QWidget* parent = nullptr);

    // A new value of the view: refreshes the binding and loads the page only for a new render key.
    void update(const QString& tex, bool displayMode, HeightBinding height);

    const QString& tex() const { return tex_; }
    bool displayMode() const { return displayMode_; }
    Coordinator& coordinator() { return coordinator_; }
    // Made when the view is first shown: an answer that is never on screen starts no engine.
    FormulaPage* page() const { return page_; }
    // The source text shown in place of the page when the engine plugin cannot be loaded.
    QLabel* sourceLabel() const { return source_; }
    // Pages loaded so far (a page asked for before the first show counts once it is asked for).
    int loadCount() const { return loadCount_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateView();
    void makeWebView();
    void makeSourceLabel();
    void load();

    QString tex_;
    bool displayMode_ = true;
    Coordinator coordinator_;
    FormulaPage* page_ = nullptr;
    QLabel* source_ = nullptr;
    int loadCount_ = 0;
};

class MathFormulaView : public QWidget {
    Q_OBJECT
public:
    // `height` is the formula area's starting height, until the page reports its own.
    MathFormulaView(QString tex, double height, QWidget* parent = nullptr);

    void setTex(const QString& tex);
    const QString& tex() const { return tex_; }
    double formulaHeight() const { return height_; }
    KaTeXFormulaWebView* formulaWebView() const { return web_; }

signals:
    void formulaHeightChanged(double height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KaTeXFormulaWebView::HeightBinding binding();
    void setFormulaHeight(double height);
    void place();

    QString tex_;
    double height_;
    KaTeXFormulaWebView* web_ = nullptr;
};

} // namespace ostrel
