/*
 * Backs the share-group form of the create-gallery sheet. attachTo takes the form's fields from
 * the loaded interface and wires every edit to revalidation; the accessors read the fields and
 * give empty values until then. doCreate packs the fields into ShareGroupChoices and passes the
 * service call to runCreation. A created group goes to the gallery sheet controller's
 * addSharegroup, and the gallery form is shown again.
 */
#include "ui/VXCreateSharegroupController.h"

#include "api/CreationRules.h"
#include "api/VXSmugMugShareGroup.h"
#include "errors/KestrinErrorDomain.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/VXCreateGallerySheetController.h"

#include <QCheckBox>
#include <QLineEdit>

namespace kestrin {

bool VXCreateSharegroupController::attachTo(QWidget* root) {
    // The base class takes the form, its buttons and its progress indicator first; if that fails,
    // no field below is looked up.
    if (!attach(root, "sharegroupForm", "sharegroupCreateButton", "sharegroupCancelButton",
                "sharegroupCreateProgress"))
        return false;
    nameField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "sharegroupNameField");
    descriptionField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "sharegroupDescriptionField");
    passwordedBox_ = InterfaceFileLoader::outlet<QCheckBox>(root, "passwordedBox");
    passwordField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "sharegroupPasswordField");
    retypeField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "sharegroupRetypeField");
    hintField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "sharegroupHintField");
    // All six fields are required. Those found before a missing one stay assigned even though
    // false is returned.
    if (!nameField_ || !descriptionField_ || !passwordedBox_ || !passwordField_ || !retypeField_ ||
        !hintField_)
        return false;
    // Each text edit reruns the base class's controlTextDidChange, so the form is checked again
    // after every keystroke.
    for (QLineEdit* field :
         {nameField_, descriptionField_, passwordField_, retypeField_, hintField_})
        connect(field, &QLineEdit::textChanged, this,
                &VXCreateSharegroupController::controlTextDidChange);
    connect(passwordedBox_, &QCheckBox::toggled, this,
            &VXCreateSharegroupController::passwordedChanged);
    // Run once at attach so the password, retype and hint fields start enabled or disabled to
    // match the box as loaded.
    passwordedChanged();
    return true;
}

std::string VXCreateSharegroupController::name() const {
    return nameField_ ? nameField_->text().toStdString() : std::string();
}

std::string VXCreateSharegroupController::sgDescription() const {
    return descriptionField_ ? descriptionField_->text().toStdString() : std::string();
}

std::string VXCreateSharegroupController::password() const {
    return passwordField_ ? passwordField_->text().toStdString() : std::string();
}

std::string VXCreateSharegroupController::passwordHint() const {
    return hintField_ ? hintField_->text().toStdString() : std::string();
}

bool VXCreateSharegroupController::passworded() const {
    return passwordedBox_ && passwordedBox_->isChecked();
}

bool VXCreateSharegroupController::isValid() const {
    // The retyped text has no accessor of its own, so it is read here. CreationRules decides, from
    // the box state, password and retype, whether the password part is acceptable.
    const std::string retyped = retypeField_ ? retypeField_->text().toStdString() : std::string();
    return !name().empty() && CreationRules::isValidPassword(passworded(), password(), retyped);
}

ShareGroupChoices VXCreateSharegroupController::choices() const {
    // These are positional, so they must follow the member order of ShareGroupChoices.
    return {name(), sgDescription(), passworded(), password(), passwordHint()};
}

void VXCreateSharegroupController::passwordedChanged() {
    const bool on = passworded();
    for (QLineEdit* field : {passwordField_, retypeField_, hintField_})
        if (field) field->setEnabled(on);
    // Ticking the box asks for a password: Create must wait for it.
    controlTextDidChange();
}

void VXCreateSharegroupController::doCreate() {
    // Ignores a second press while a creation runs, and a press when the form is invalid.
    if (isWorking() || !isValid()) return;
    L4_INFO("Do create sharegroup");
    // The choices and session are copied so the creation lambda reads no widgets.
    const ShareGroupChoices choices = this->choices();
    auto session = this->session();
    // Guarded pointer: if the gallery sheet controller is destroyed before the result arrives, the
    // check below drops the group.
    QPointer<VXCreateGallerySheetController> main(mainController());
    runCreation<VXSmugMugShareGroup>(
        [session, choices](ErrorOut error) {
            return VXSmugMugShareGroup::createSharegroupForSession(
                session, choices.name, GalleryCreation::sharegroupOptions(choices), error);
        },
        [main](std::shared_ptr<VXSmugMugShareGroup> group) {
            if (!main) return;
            main->addSharegroup(group);
            main->showMainView();
        },
        "Exception creating an sharegroup %@", KestrinErrorCreateShareGroup,
        "Failed to create sharegroup.");
}

}  // namespace kestrin
