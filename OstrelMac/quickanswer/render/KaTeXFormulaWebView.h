#pragma once
// Display formulas typeset by KaTeX in small transparent web views that take no mouse input.
// `MathFormulaView` is the framed box an answer shows for each formula; its height follows what
// the page measures. `KaTeXFormulaWebView` loads the one-formula page (once per render key) and
// passes the height the page reports to its binding, through its `Coordinator`.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

// A web view that never takes mouse events and hands wheel events on, so clicks and scrolling
// over a formula reach the views behind it.
class NonInteractiveFormulaWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit NonInteractiveFormulaWebView(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
};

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
    NonInteractiveFormulaWebView* webView() const { return webView_; }
    // Pages loaded so far (a page asked for before the first show counts once it is asked for).
    int loadCount() const { return loadCount_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateView();
    void makeWebView();
    void load();

    QString tex_;
    bool displayMode_ = true;
    Coordinator coordinator_;
    NonInteractiveFormulaWebView* webView_ = nullptr;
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
