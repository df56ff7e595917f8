#pragma once

#include "plugin/VXPopUpButton.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace kestrin {

// The settings view's widgets the export controller works with, filled from the view's interface
// file. Each may be missing (an older or damaged interface file): check before use.
struct SettingsViewOutlets {
    QPointer<QLabel> loginLabel;
    QPointer<QPushButton> loginButton;
    QPointer<QPushButton> preferencesButton;
    QPointer<QPushButton> createGalleryButton;
    QPointer<QLabel> versionLabel;
    QPointer<QProgressBar> albumLoadingProgress;
    QPointer<QProgressBar> loginProgress;
    QPointer<VXPopUpButton> albumPicker;
    QPointer<QPushButton> addAccountButton;
    QPointer<VXPopUpButton> accountPicker;
    // The image settings view's controller, once its view is in the settings view.
    QPointer<QObject> viewController;
};

}  // namespace kestrin
