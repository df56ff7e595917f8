/*
 * Loads a built-in interface file by name into a widget tree, then replaces its window title,
 * label and button texts and table column headers with their localized versions. The texts are
 * translated once, at load time, so anything set on the widgets later is not touched.
 */
#include "ui/VXInterfaceLoader.h"

#include "platform/Localization.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QUiLoader>

namespace kestrin {

namespace {

QString translated(const QString& text) {
    // Empty text is returned as it is, without a catalogue lookup.
    if (text.isEmpty()) return text;
    return QString::fromStdString(localized(text.toStdString()));
}

// Other texts, such as tooltips, placeholders or row headers, are left as loaded.
void translateTexts(QWidget* root) {
    root->setWindowTitle(translated(root->windowTitle()));
    for (auto* label : root->findChildren<QLabel*>()) label->setText(translated(label->text()));
    for (auto* button : root->findChildren<QAbstractButton*>())
        button->setText(translated(button->text()));
    for (auto* table : root->findChildren<QTableWidget*>()) {
        for (int column = 0; column < table->columnCount(); ++column) {
            if (auto* header = table->horizontalHeaderItem(column))
                header->setText(translated(header->text()));
        }
    }
}

}  // namespace

QWidget* VXInterfaceLoader::load(const std::string& name, QWidget* parent) {
    QFile file(QStringLiteral(":/kestrin/ui/%1.ui").arg(QString::fromStdString(name)));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    QUiLoader loader;
    QWidget* root = loader.load(&file, parent);
    if (!root) return nullptr;
    // A loaded dialog with a parent is a child window of it, not a widget inside it.
    if (parent && !root->isWindow()) root->setWindowFlags(root->windowFlags() | Qt::Dialog);
    translateTexts(root);
    return root;
}

}  // namespace kestrin
