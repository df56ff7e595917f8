#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace kestrin {

// A text field that holds a list of tokens (here: keywords), each drawn as a chip with a
// remove button, followed by room to type the next one. A comma, Return or leaving the field
// turns the typed text into tokens; Backspace on an empty entry selects the last chip, a second
// Backspace removes it. While typing, completions come from the completion source.
class VXKestrinTokenField : public QWidget {
    Q_OBJECT
  public:
    // The completions for the text typed so far.
    using CompletionSource = std::function<QStringList(const QString& prefix)>;

    explicit VXKestrinTokenField(QWidget* parent = nullptr);

    QStringList tokens() const { return tokens_; }
    // Replaces the tokens and drops any typed text; tokensEdited() is not emitted.
    void setTokens(const QStringList& tokens);
    QString placeholderText() const { return placeholder_; }
    // Shown while the field holds no tokens and nothing is typed.
    void setPlaceholderText(const QString& text);
    void setCompletionSource(CompletionSource source) { source_ = std::move(source); }

    // Turns the typed text into tokens (commas separate them; blanks and repeats are dropped).
    // True when tokens were added. Emits nothing: this is for callers that want an edit in
    // progress before they read tokens().
    bool commitPendingText();
    // Offers the completions of the token being typed (normally at each keystroke).
    void showCompletions();

    QLineEdit* lineEdit() const { return editor_; }
    QCompleter* completer() const { return completer_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  signals:
    // The user added or removed tokens.
    void tokensEdited();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Layout {
        std::vector<QRect> chips;
        QRect editor;
        int height = 0;
    };
    Layout computeLayout(int width) const;
    void relayout();
    int chipWidth(const QString& token) const;
    int chipAt(const QPoint& point) const;
    QRect closeRect(const QRect& chip) const;
    void removeToken(int index);
    void selectToken(int index);
    void completionChosen(const QString& completion);
    void commitAndNotify();
    void updatePlaceholder();
    int frameWidth() const;

    QStringList tokens_;
    QString placeholder_;
    QLineEdit* editor_;
    QCompleter* completer_;
    QStringListModel* completions_;
    CompletionSource source_;
    std::vector<QRect> chipRects_;
    int selected_ = -1;
    int hovered_ = -1;
    bool hoveredClose_ = false;
};

}  // namespace kestrin
