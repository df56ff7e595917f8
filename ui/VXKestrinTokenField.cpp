/*
 * A token field: a frameless QLineEdit sits after rows of chips that paintEvent draws, each a
 * token with an × button. Typed text becomes tokens at a comma, on Return, on a chosen completion
 * or when the focus leaves, through commitPendingText(), which skips blanks and duplicates.
 * Changes the user makes emit tokensEdited(); setTokens() emits nothing. computeLayout() places
 * chips and editor for a width, relayout() stores the result in chipRects_ and the editor's
 * geometry, and painting and mouse handling read chipRects_. Chip selection is kept in selected_
 * (-1 for none) and driven by an event filter on the editor.
 */
#include "ui/VXKestrinTokenField.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace kestrin {

namespace {

constexpr int kInnerMargin = 3;    // between the frame and the chips
constexpr int kChipSpacing = 4;    // between two chips, and between two rows
constexpr int kChipPadding = 7;    // left of the text
constexpr int kMinimumEntry = 64;  // the typing room never gets narrower

}  // namespace

VXKestrinTokenField::VXKestrinTokenField(QWidget* parent)
    : QWidget(parent),
      editor_(new QLineEdit(this)),
      completer_(new QCompleter(this)),
      completions_(new QStringListModel(this)) {
    // Hover events and mouse tracking let mouseMoveEvent follow the pointer over chips and their ×
    // buttons without a button held.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Focus given to the field goes straight to the editor.
    setFocusProxy(editor_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred, QSizePolicy::LineEdit);
    // Chips wrap onto rows, so the height depends on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    editor_->setFrame(false);
    editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Keys and focus changes of the editor pass through eventFilter first.
    editor_->installEventFilter(this);

    completer_->setModel(completions_);
    completer_->setWidget(editor_);
    // The list from source_ is shown as given; the completer does not filter it again.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setMaxVisibleItems(8);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
            &VXKestrinTokenField::completionChosen);

    connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Typing ends any chip selection.
        if (selected_ >= 0) selectToken(-1);
        if (text.contains(QLatin1Char(','))) {
            // Everything up to the last comma is finished; the rest is still being typed.
            const qsizetype cut = text.lastIndexOf(QLatin1Char(','));
            const QString rest = text.mid(cut + 1);
            editor_->setText(text.left(cut));
            const bool added = commitPendingText();
            // commitPendingText() cleared the editor, so the unfinished rest is put back unless it
            // is blank.
            editor_->setText(rest.trimmed().isEmpty() ? QString() : rest);
            if (added) emit tokensEdited();
        }
        updatePlaceholder();
        showCompletions();
    });
    connect(editor_, &QLineEdit::returnPressed, this, &VXKestrinTokenField::commitAndNotify);
    relayout();
}

// Replaces the tokens without emitting tokensEdited(); typed text, selection, hover and the popup
// are dropped.
void VXKestrinTokenField::setTokens(const QStringList& tokens) {
    tokens_ = tokens;
    editor_->clear();
    selected_ = -1;
    hovered_ = -1;
    completer_->popup()->hide();
    updatePlaceholder();
    relayout();
}

void VXKestrinTokenField::setPlaceholderText(const QString& text) {
    placeholder_ = text;
    updatePlaceholder();
}

void VXKestrinTokenField::updatePlaceholder() {
    // The placeholder shows only while there are no tokens.
    editor_->setPlaceholderText(tokens_.isEmpty() ? placeholder_ : QString());
}

// Splits the editor text at commas and appends each trimmed, non-empty part not yet present
// (case-sensitive). Example: "a, ,b,a" with tokens ["b"] adds only "a". The editor is cleared even
// when nothing is added.
bool VXKestrinTokenField::commitPendingText() {
    bool added = false;
    const QStringList parts = editor_->text().split(QLatin1Char(','));
    for (const QString& part : parts) {
        const QString token = part.trimmed();
        if (token.isEmpty() || tokens_.contains(token)) continue;
        tokens_.append(token);
        added = true;
    }
    editor_->clear();
    if (added) {
        updatePlaceholder();
        relayout();
    }
    return added;
}

void VXKestrinTokenField::commitAndNotify() {
    completer_->popup()->hide();
    if (commitPendingText()) emit tokensEdited();
}

void VXKestrinTokenField::showCompletions() {
    // source_ is asked for the trimmed text; suggestions already among the tokens are left out.
    const QString prefix = editor_->text().trimmed();
    QStringList offered;
    if (!prefix.isEmpty() && source_)
        for (const QString& c : source_(prefix))
            if (!tokens_.contains(c)) offered << c;
    completions_->setStringList(offered);
    // The popup is hidden when there is nothing to offer or the editor has lost the focus.
    if (offered.isEmpty() || !editor_->hasFocus()) {
        completer_->popup()->hide();
        return;
    }
    QRect anchor = editor_->rect();
    // The popup is at least 180 pixels wide, even beside a narrow editor.
    anchor.setWidth(std::max(anchor.width(), 180));
    completer_->complete(anchor);
}

void VXKestrinTokenField::completionChosen(const QString& completion) {
    // A chosen completion replaces the whole typed text and is committed at once.
    editor_->setText(completion);
    commitAndNotify();
}

void VXKestrinTokenField::removeToken(int index) {
    // Out-of-range indices are ignored; a removal resets selection and hover and emits
    // tokensEdited().
    if (index < 0 || index >= tokens_.size()) return;
    tokens_.removeAt(index);
    selected_ = -1;
    hovered_ = -1;
    updatePlaceholder();
    relayout();
    emit tokensEdited();
}

void VXKestrinTokenField::selectToken(int index) {
    // Any index outside the tokens means no selection; the cursor goes to the start, where Left
    // and Backspace move into the chips.
    selected_ = (index >= 0 && index < tokens_.size()) ? index : -1;
    editor_->setCursorPosition(0);
    update();
}

bool VXKestrinTokenField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor_) return QWidget::eventFilter(watched, event);
    // Repaints so the frame shows or drops its focus state.
    if (event->type() == QEvent::FocusIn) {
        update();
    } else if (event->type() == QEvent::FocusOut) {
        auto* focus = static_cast<QFocusEvent*>(event);
        // The completion list takes the focus for a moment; anything else ends the entry.
        if (focus->reason() != Qt::PopupFocusReason) {
            selected_ = -1;
            commitAndNotify();
        }
        update();
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The cursor counts as at the start only without selected text.
        const bool atStart = editor_->cursorPosition() == 0 && !editor_->hasSelectedText();
        switch (key->key()) {
            case Qt::Key_Backspace:
            case Qt::Key_Delete:
                // Backspace or Delete removes a selected chip.
                if (selected_ >= 0) {
                    removeToken(selected_);
                    return true;
                }
                // Backspace at the start selects the last chip, and a second Backspace removes it.
                if (key->key() == Qt::Key_Backspace && atStart && !tokens_.isEmpty()) {
                    selectToken(int(tokens_.size()) - 1);
                    return true;
                }
                break;
            case Qt::Key_Left:
                if (selected_ > 0) {
                    selectToken(selected_ - 1);
                    return true;
                }
                if (selected_ < 0 && atStart && !tokens_.isEmpty()) {
                    selectToken(int(tokens_.size()) - 1);
                    return true;
                }
                // Left on the first chip is swallowed so the editor's cursor does not move.
                if (selected_ == 0) return true;
                break;
            case Qt::Key_Right:
                if (selected_ >= 0) {
                    // Right past the last chip drops the selection and returns to the typed text.
                    selectToken(selected_ + 1 < tokens_.size() ? selected_ + 1 : -1);
                    return true;
                }
                break;
            case Qt::Key_Escape:
                if (selected_ >= 0) {
                    selectToken(-1);
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int VXKestrinTokenField::frameWidth() const {
    QStyleOptionFrame option;
    option.initFrom(this);
    return style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
}

int VXKestrinTokenField::chipWidth(const QString& token) const {
    // A chip is a row minus 4 pixels high; its width is the padding, the text, 2 pixels and a
    // square of that height for the ×. Example: text 40 wide in a 22-pixel row gives 7 + 40 + 2 +
    // 18 = 67.
    const int height = editor_->sizeHint().height() - 4;
    // Text, a little slack against rounding, then the ×.
    return kChipPadding + fontMetrics().horizontalAdvance(token) + 2 + height;
}

VXKestrinTokenField::Layout VXKestrinTokenField::computeLayout(int width) const {
    Layout layout;
    const int margin = frameWidth() + kInnerMargin;
    const int rowHeight = editor_->sizeHint().height();
    const int left = margin;
    // The right edge keeps at least kMinimumEntry past the left margin, so a tiny width still
    // gives a usable layout.
    const int right = std::max(left + kMinimumEntry, width - margin);
    int x = left;
    int y = margin;
    for (const QString& token : tokens_) {
        // A chip never exceeds the row; a longer token is elided when painted.
        const int w = std::min(chipWidth(token), right - left);
        // Wraps only when the chip is not already the first on its row.
        if (x > left && x + w > right) {
            x = left;
            y += rowHeight + kChipSpacing;
        }
        layout.chips.emplace_back(x, y + 2, w, rowHeight - 4);
        x += w + kChipSpacing;
    }
    // The editor takes a row of its own when less than 64 pixels remain. Example: with the right
    // edge at 295 and chips ending at 250, only 45 remain, so it wraps.
    if (x > left && right - x < kMinimumEntry) {
        x = left;
        y += rowHeight + kChipSpacing;
    }
    layout.editor = QRect(x, y, right - x, rowHeight);
    layout.height = y + rowHeight + margin;
    return layout;
}

void VXKestrinTokenField::relayout() {
    const Layout layout = computeLayout(width());
    // Only a change of height needs updateGeometry(), which makes the parent layout ask
    // heightForWidth() again.
    const bool heightChanged = layout.height != height();
    chipRects_ = layout.chips;
    editor_->setGeometry(layout.editor);
    if (heightChanged) updateGeometry();
    update();
}

int VXKestrinTokenField::heightForWidth(int width) const {
    return computeLayout(width).height;
}

QSize VXKestrinTokenField::sizeHint() const {
    // The hint is 200 wide, but its height is laid out for the current width when that is wider.
    const int w = std::max(width(), 200);
    return QSize(200, computeLayout(w).height);
}

QSize VXKestrinTokenField::minimumSizeHint() const {
    const int margin = frameWidth() + kInnerMargin;
    return QSize(kMinimumEntry + 2 * margin, editor_->sizeHint().height() + 2 * margin);
}

void VXKestrinTokenField::resizeEvent(QResizeEvent*) {
    relayout();
}

void VXKestrinTokenField::showEvent(QShowEvent*) {
    // Fonts and metrics are final once the style has polished the field.
    relayout();
}

QRect VXKestrinTokenField::closeRect(const QRect& chip) const {
    // The × square is the chip height less 6, inset 3 pixels from the chip's right and top: a chip
    // 18 high gets a 12-pixel square.
    const int side = chip.height() - 6;
    return QRect(chip.right() - side - 3, chip.top() + 3, side, side);
}

int VXKestrinTokenField::chipAt(const QPoint& point) const {
    // Linear scan over the chip rectangles; -1 when the point is on no chip.
    for (std::size_t i = 0; i < chipRects_.size(); ++i)
        if (chipRects_[i].contains(point)) return int(i);
    return -1;
}

void VXKestrinTokenField::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled()) return;
    const QPoint point = event->position().toPoint();
    const int chip = chipAt(point);
    editor_->setFocus(Qt::MouseFocusReason);
    // A click on an × removes that chip, elsewhere on a chip selects it, and off the chips
    // deselects and puts the cursor at the end of the text.
    if (chip >= 0 && closeRect(chipRects_[std::size_t(chip)]).contains(point)) {
        removeToken(chip);
    } else {
        selectToken(chip);
        if (chip < 0) editor_->setCursorPosition(editor_->text().size());
    }
    event->accept();
}

void VXKestrinTokenField::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const int chip = chipAt(point);
    const bool onClose = chip >= 0 && closeRect(chipRects_[std::size_t(chip)]).contains(point);
    setCursor(chip >= 0 ? Qt::ArrowCursor : Qt::IBeamCursor);
    // Repaints only when the hovered chip or the × under the pointer changes.
    if (chip != hovered_ || onClose != hoveredClose_) {
        hovered_ = chip;
        hoveredClose_ = onClose;
        update();
    }
}

void VXKestrinTokenField::leaveEvent(QEvent*) {
    // Clears the hover marks once the pointer leaves the field.
    hovered_ = -1;
    hoveredClose_ = false;
    update();
}

void VXKestrinTokenField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Chip widths come from the font metrics, so a new font or style refits the editor and the
    // layout.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::PolishRequest) {
        editor_->setFont(font());
        relayout();
    } else if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        completer_->popup()->hide();
        selected_ = -1;
    }
}

void VXKestrinTokenField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    // The whole widget is drawn as a sunken line edit panel, focused when the editor is.
    frame.rect = rect();
    frame.lineWidth = frameWidth();
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    if (editor_->hasFocus()) frame.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor highlight = palette().color(group, QPalette::Highlight);
    painter.setRenderHint(QPainter::Antialiasing);
    // The loop stops at the shorter of the two lists.
    for (std::size_t i = 0; i < chipRects_.size() && i < std::size_t(tokens_.size()); ++i) {
        // Insets half a pixel so the one-pixel border falls on whole pixels.
        const QRectF chip = QRectF(chipRects_[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool selected = int(i) == selected_;
        QColor fill = highlight;
        QColor border = highlight;
        QColor text = palette().color(group, QPalette::Text);
        // A selected chip takes the full highlight with highlighted text; others get a translucent
        // fill, 0.14 or 0.22 when hovered, and a 0.45 border.
        if (selected) {
            text = palette().color(group, QPalette::HighlightedText);
        } else {
            fill.setAlphaF(int(i) == hovered_ ? 0.22 : 0.14);
            border.setAlphaF(0.45);
        }
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        // A radius of half the height makes the chip a pill.
        painter.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);

        const QRect close = closeRect(chipRects_[i]);
        // The text runs from the padding to 2 pixels left of the ×, elided at the right when too
        // long.
        const QRect textRect(chipRects_[i].left() + kChipPadding, chipRects_[i].top(),
                             close.left() - chipRects_[i].left() - kChipPadding - 2,
                             chipRects_[i].height());
        painter.setPen(text);
        painter.drawText(
            textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            fontMetrics().elidedText(tokens_[int(i)], Qt::ElideRight, textRect.width()));

        // The remove button: an × that gets a disc under the pointer.
        QColor mark = text;
        // The disc shows only when the pointer is on this chip's ×; otherwise the mark is drawn at
        // 60% opacity.
        if (int(i) == hovered_ && hoveredClose_) {
            QColor disc = text;
            disc.setAlphaF(0.18);
            painter.setPen(Qt::NoPen);
            painter.setBrush(disc);
            painter.drawEllipse(QRectF(close));
        } else {
            mark.setAlphaF(0.6);
        }
        // The cross is inset 30% on each side, so a 12-pixel square gives a 4.8-pixel cross.
        const QRectF cross = QRectF(close).adjusted(close.width() * 0.3, close.height() * 0.3,
                                                    -close.width() * 0.3, -close.height() * 0.3);
        painter.setPen(QPen(mark, 1.3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
    }
}

}  // namespace kestrin
