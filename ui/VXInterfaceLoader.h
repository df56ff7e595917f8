#pragma once

#include <QString>
#include <QWidget>

#include <string>

namespace kestrin {

// Interface files are built into the library as resources and found by name: "LoginSheet" is
// LoginSheet.ui. Every label, button and window title is passed through the message catalogue
// (the English text is the key), so the files themselves stay in English.
class VXInterfaceLoader {
  public:
    // The root widget, a child window of `parent`; nullptr when there is no such file or it
    // cannot be read.
    static QWidget* load(const std::string& name, QWidget* parent);

    // The widget of that object name and type below `root`, or nullptr.
    template <typename T>
    static T* outlet(QWidget* root, const char* name) {
        return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
};

}  // namespace kestrin
