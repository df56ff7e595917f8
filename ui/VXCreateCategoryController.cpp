/*
 * The category form of the create-gallery sheet, built on VXCreateFormController. attachTo takes
 * the shared form outlets through attach, then the name, nice-name and counter controls, and wires
 * edits in either field to controlTextDidChange. Each edit updates the remaining-character counter
 * and the Create button. doCreate runs the category creation through runCreation and, on success,
 * gives the new category to the main controller and returns it to its main view.
 */
#include "ui/VXCreateCategoryController.h"

#include "api/CreationRules.h"
#include "api/GalleryCreation.h"
#include "api/VXSmugMugCategory.h"
#include "errors/KestrinErrorDomain.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/VXCreateGallerySheetController.h"
#include "ui/VXNiceNameFormatter.h"

#include <QLabel>
#include <QLineEdit>

namespace kestrin {

bool VXCreateCategoryController::attachTo(QWidget* root) {
    // attach wires Create and Cancel and hides the progress bar. When it fails, the category
    // controls are not looked up.
    if (!attach(root, "categoryForm", "categoryCreateButton", "categoryCancelButton",
                "categoryCreateProgress"))
        return false;
    nameField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "categoryNameField");
    niceNameField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "categoryNiceNameField");
    niceNameCounter_ = InterfaceFileLoader::outlet<QLabel>(root, "categoryNiceNameCounter");
    if (!nameField_ || !niceNameField_ || !niceNameCounter_) return false;
    // The validator is parented to the field, which owns it.
    niceNameField_->setValidator(new VXNiceNameFormatter(niceNameField_));
    for (QLineEdit* field : {nameField_, niceNameField_})
        connect(field, &QLineEdit::textChanged, this,
                &VXCreateCategoryController::controlTextDidChange);
    return true;
}

std::string VXCreateCategoryController::name() const {
    return nameField_ ? nameField_->text().toStdString() : std::string();
}

std::string VXCreateCategoryController::niceName() const {
    return niceNameField_ ? niceNameField_->text().toStdString() : std::string();
}

// A name must be non-empty; whether the nice name is acceptable is left to CreationRules.
bool VXCreateCategoryController::isValid() const {
    return !name().empty() && CreationRules::isValidNiceName(niceName());
}

void VXCreateCategoryController::controlTextDidChange() {
    // The counter shows how many characters remain: with a limit of M and a 12-character nice name
    // it reads M − 12. Past the limit the label keeps its last value.
    const auto length = CreationRules::characterCount(niceName());
    if (niceNameCounter_ && length <= CreationRules::kNiceNameMaxLength)
        niceNameCounter_->setText(
            QString::number(static_cast<int>(CreationRules::kNiceNameMaxLength - length)));
    // The base class then enables Create according to isValid.
    VXCreateFormController::controlTextDidChange();
}

void VXCreateCategoryController::doCreate() {
    // Repeated clicks during a creation and clicks on an invalid form do nothing.
    if (isWorking() || !isValid()) return;
    L4_INFO("Do create category");
    // Name, options and session are copied into the work closure, which runs from the request
    // queue after this returns.
    const std::string name = this->name();
    const Value options = GalleryCreation::niceNameOptions(niceName());
    auto session = this->session();
    // A QPointer, so the success handler does nothing when the sheet controller is gone by then.
    QPointer<VXCreateGallerySheetController> main(mainController());
    runCreation<VXSmugMugCategory>(
        [session, name, options](ErrorOut error) {
            return VXSmugMugCategory::createCategoryForSession(session, name, options, error);
        },
        [main](std::shared_ptr<VXSmugMugCategory> category) {
            if (!main) return;
            main->addCategory(category);
            main->showMainView();
        },
        "Exception creating an category %@", KestrinErrorCreateCategory,
        "Failed to create category.");
}

}  // namespace kestrin
