#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace kestrin {

// Builds a view from an interface file (.ui) named without its extension ("KestrinImageView").
// The file is taken from the resource folder when one is set and holds it (a bundle may ship its
// own layouts), else from the copy compiled into the library. The user-visible texts of the
// result go through the message catalogue.
class InterfaceFileLoader {
  public:
    // Makes a widget of a class that the interface file names as a custom widget.
    using Factory = std::function<QWidget*(QWidget* parent)>;
    using Factories = std::map<QString, Factory>;

    static void setResourceDirectory(const QString& directory);
    static QString resourceDirectory();

    // The view, a child of `parent`. Throws InternalInconsistency when the file is missing or
    // cannot be read: a packaging fault, not an input case.
    static QWidget* load(const QString& name, QWidget* parent = nullptr,
                         const Factories& factories = {});

    // The child of `view` with that object name and type. Throws InternalInconsistency when the
    // interface file lacks it.
    template <typename T>
    static T* child(QWidget* view, const char* objectName) {
        T* found = view->findChild<T*>(QString::fromLatin1(objectName));
        if (!found) missingChild(view, objectName);
        return found;
    }

    // The child of that object name and type below `root`, or nullptr (also for no root): for
    // callers that check what they were given.
    template <typename T>
    static T* outlet(QWidget* root, const char* objectName) {
        return root ? root->findChild<T*>(QString::fromLatin1(objectName)) : nullptr;
    }

    // Texts, titles, place-holders, tool tips and pop-up items of the widget and its children,
    // translated in place.
    static void localizeTree(QWidget* root);

  private:
    [[noreturn]] static void missingChild(QWidget* view, const char* objectName);
};

}  // namespace kestrin
