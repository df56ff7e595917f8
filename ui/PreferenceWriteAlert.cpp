// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PreferenceWriteAlert.h"

#include "platform/Format.h"
#include "platform/HeadlessRun.h"
#include "platform/Localization.h"
#include "platform/TerminalText.h"
#include "settings/PreferenceWriteCheck.h"
#include "settings/VXKestrinPreferences.h"

#include <QMessageBox>
#include <QWidget>

#include <iostream>

namespace kestrin {

std::string PreferenceWriteAlert::message() {
    return localized("Kestrin could not save this change.");
}

// The three %@ take, in order, the file path, the failure's description and the file's folder. The
// folder is named because it must be writable and its disk needs free space.
std::string PreferenceWriteAlert::detail(const KError& failure, const std::filesystem::path& file) {
    return format(localized("The preferences file %@ could not be written: %@\n\nThe change holds "
                            "until the export window closes. Make sure that %@ can be written "
                            "and that its disk has free space; the next change then saves "
                            "this one too."),
                  file.string(), failure.localizedDescription(), file.parent_path().string());
}

// A check with no failure shows nothing and returns false.
bool PreferenceWriteAlert::showIfFailed(QWidget* over, const PreferenceWriteCheck& check) {
    if (!check.failure()) return false;
    show(over, *check.failure());
    return true;
}

// The file path is read from the shared defaults at the time of the alert.
void PreferenceWriteAlert::show(QWidget* over, const KError& failure) {
    const std::string text = detail(failure, VXKestrinPreferences::sharedDefaults()->filePath());
    // A headless run, or a call with no widget, writes the message and detail to standard error,
    // escaped with their line breaks kept, and shows no box.
    if (isHeadlessRun() || !over) {
        std::cerr << TerminalText::escaped(message() + "\n" + text, TerminalText::Lines::Kept)
                  << std::endl;
        return;
    }
    // One at a time: a run of failing changes is one problem.
    for (auto* shown : over->findChildren<QMessageBox*>(QString::fromLatin1(kObjectName)))
        if (shown->isVisible()) return;
    // message() supplies both the window title and the main text, and the detail goes in the
    // informative text. over is the box's parent; WA_DeleteOnClose deletes the box when it closes,
    // and open() returns without waiting.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(message()),
                                QString::fromStdString(message()), QMessageBox::Ok, over);
    // This object name is what the search above matches on the next failure.
    box->setObjectName(QString::fromLatin1(kObjectName));
    box->setInformativeText(QString::fromStdString(text));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace kestrin
