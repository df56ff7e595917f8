/*
 * Draws export progress on a terminal. On an interactive terminal one line is redrawn in place
 * with a carriage return and an erase-line sequence. Otherwise a full line is printed only when
 * the progress message changes, because redrawing in place does not work in a log or pipe. alert()
 * prints a message above the bar and redraws the bar; finish() ends the bar's line.
 */
#include "host/TerminalProgressBar.h"

#include "platform/Format.h"
#include "platform/TerminalText.h"

#include <algorithm>

namespace kestrin {

// A bar narrower than 10 cells is widened to 10.
TerminalProgressBar::TerminalProgressBar(std::ostream& out, bool interactive, int width)
    : out_(out), interactive_(interactive), width_(std::max(width, 10)) {}

std::string TerminalProgressBar::line(const ExportProgress& progress, int width) {
    std::string bar(static_cast<size_t>(width), '.');
    std::string percent = "    ";
    if (progress.indeterminateProgress || progress.totalValue == 0) {
        // A block that moves with each update, like a busy indicator.
        size_t at = static_cast<size_t>(progress.currentValue % static_cast<std::uint64_t>(width));
        bar[at] = '#';
    } else {
        // currentValue is capped at the total, so overshooting shows a full bar. Example: width 20
        // with 3 of 8 done fills 3*20/8 = 7 cells and shows 3*100/8 = 37, printed as " 37%".
        std::uint64_t current = std::min(progress.currentValue, progress.totalValue);
        auto filled =
            static_cast<size_t>(current * static_cast<std::uint64_t>(width) / progress.totalValue);
        std::fill_n(bar.begin(), filled, '#');
        percent = format("%3d%%", static_cast<int>(current * 100 / progress.totalValue));
    }
    std::string text = "[" + bar + "] " + percent;
    if (progress.message && !progress.message->empty())
        text += "  " + TerminalText::escaped(*progress.message);
    return text;
}

void TerminalProgressBar::update(const ExportProgress& progress) {
    ExportProgress shown = progress;
    // Without a total, a private counter replaces currentValue, so the block moves one cell per
    // update whatever the caller sends.
    if (shown.indeterminateProgress || shown.totalValue == 0) shown.currentValue = tick_++;
    const std::string text = line(shown, width_);
    if (interactive_) {
        // Identical redraws are skipped to avoid flicker and needless output.
        if (text == lastLine_ && drawn_) return;
        out_ << "\r\033[K" << text << std::flush;
        drawn_ = true;
        lastLine_ = text;
        return;
    }
    const std::string message = progress.message ? *progress.message : std::string();
    // Non-interactive output without a message prints nothing, so updates that only change the
    // percentage never reach a log.
    if (message == lastMessage_ || message.empty()) return;
    lastMessage_ = message;
    out_ << text << "\n" << std::flush;
}

void TerminalProgressBar::clear() {
    if (interactive_ && drawn_) out_ << "\r\033[K";
}

void TerminalProgressBar::alert(const std::string& text) {
    clear();
    out_ << TerminalText::escaped(text, TerminalText::Lines::Kept) << "\n";
    // The bar is redrawn after the alert so it stays visible below the message.
    if (interactive_ && drawn_) out_ << lastLine_;
    out_ << std::flush;
}

void TerminalProgressBar::finish() {
    if (interactive_ && drawn_) out_ << "\n" << std::flush;
    // With drawn_ reset, a later clear() or alert() neither erases nor redraws the finished line.
    drawn_ = false;
}

}  // namespace kestrin
