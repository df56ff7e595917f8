/*
 * Loads Qt Designer .ui files into widget trees and translates their user-visible strings. load
 * looks for the file first in an optional resource directory, set process-wide through
 * setResourceDirectory, and otherwise in the compiled-in Qt resources. A QUiLoader subclass builds
 * the classes named in the factory map and hands every other class to Qt. After loading,
 * localizeTree passes the tree's texts through localized(). A file that cannot be opened or
 * parsed, or a required child that is missing, throws InternalInconsistency.
 */
#include "ui/InterfaceFileLoader.h"

#include "platform/Format.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QUiLoader>

namespace kestrin {

namespace {

// The directory lives in a function-local static, constructed on first call and shared by the
// setter and getter. Empty means no directory is set.
QString& resourceDirectoryValue() {
    static QString directory;
    return directory;
}

// QUiLoader knows Qt's own classes; ours come from the factories.
class Loader : public QUiLoader {
  public:
    explicit Loader(const InterfaceFileLoader::Factories& factories) : factories_(factories) {}

    // A class found in the map is built by its factory, which receives only the parent. The object
    // name is set here because child() and outlet() find widgets by it.
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        auto it = factories_.find(className);
        if (it == factories_.end()) return QUiLoader::createWidget(className, parent, name);
        QWidget* widget = it->second(parent);
        widget->setObjectName(name);
        return widget;
    }

  private:
    // This holds a reference, so the map must outlive the loader; load keeps both on its stack for
    // the one call.
    const InterfaceFileLoader::Factories& factories_;
};

// Empty strings are returned as they are, without a catalogue lookup.
QString translated(const QString& text) {
    if (text.isEmpty()) return text;
    return QString::fromStdString(localized(text.toStdString()));
}

}  // namespace

void InterfaceFileLoader::setResourceDirectory(const QString& directory) {
    resourceDirectoryValue() = directory;
}

QString InterfaceFileLoader::resourceDirectory() {
    return resourceDirectoryValue();
}

QWidget* InterfaceFileLoader::load(const QString& name, QWidget* parent,
                                   const Factories& factories) {
    // For example, name "AccountManagerSheet" becomes
    // ":/kestrin/interfaces/AccountManagerSheet.ui", unless the resource directory holds a file
    // with that name.
    const QString fileName = name + QStringLiteral(".ui");
    QString path = QStringLiteral(":/kestrin/interfaces/") + fileName;
    if (!resourceDirectory().isEmpty()) {
        const QString shipped = QDir(resourceDirectory()).filePath(fileName);
        // A file missing from the resource directory is not an error; the compiled-in copy is
        // used.
        if (QFile::exists(shipped)) path = shipped;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw InternalInconsistency(
            format("Interface file %@ could not be opened", path.toStdString()));
    Loader loader(factories);
    QWidget* view = loader.load(&file, parent);
    if (!view)
        throw InternalInconsistency(format("Interface file %@ could not be loaded: %@",
                                           path.toStdString(), loader.errorString().toStdString()));
    // A dialog loaded with a parent is a child window of it, not a widget inside it.
    if (parent && qobject_cast<QDialog*>(view) && !view->isWindow())
        view->setWindowFlags(view->windowFlags() | Qt::Dialog);
    // Translation runs after loading, so widgets built by the factories are covered too.
    localizeTree(view);
    return view;
}

void InterfaceFileLoader::localizeTree(QWidget* root) {
    // findChildren searches recursively, so grandchildren are included. The root is prepended so
    // its own texts go through the same loop.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    // Only the root's window title is translated; titles of child windows are not.
    root->setWindowTitle(translated(root->windowTitle()));
    // Tool tips are translated on every widget. Beyond that, each widget takes at most the first
    // branch whose cast succeeds.
    for (QWidget* w : widgets) {
        if (!w->toolTip().isEmpty()) w->setToolTip(translated(w->toolTip()));
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setText(translated(label->text()));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            button->setText(translated(button->text()));
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            group->setTitle(translated(group->title()));
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            line->setPlaceholderText(translated(line->placeholderText()));
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
            text->setPlaceholderText(translated(text->placeholderText()));
        } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
            // Only horizontal header items that exist are translated; table cells are left as they
            // are.
            for (int column = 0; column < table->columnCount(); ++column)
                if (auto* header = table->horizontalHeaderItem(column))
                    header->setText(translated(header->text()));
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                combo->setItemText(i, translated(combo->itemText(i)));
        }
    }
}

// child<T>() calls this when findChild finds nothing; it always throws, so child never returns
// null.
void InterfaceFileLoader::missingChild(QWidget* view, const char* objectName) {
    throw InternalInconsistency(format("Interface %@ has no %@", view->objectName().toStdString(),
                                       std::string(objectName)));
}

}  // namespace kestrin
