/*
 * Backs the subcategory form. The parent category arrives through setCategory and its name is
 * shown in the parent field; name and nice name are typed by the user. doCreate sends the name,
 * the parent's id and nice-name options to the service through runCreation. It hands the new
 * subcategory, with its parent, to the gallery sheet controller.
 */
#include "ui/VXCreateSubcategoryController.h"

#include "api/CreationRules.h"
#include "api/GalleryCreation.h"
#include "api/VXSmugMugSubCategory.h"
#include "errors/KestrinErrorDomain.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/VXCreateGallerySheetController.h"
#include "ui/VXNiceNameFormatter.h"

#include <QLineEdit>

namespace kestrin {

bool VXCreateSubcategoryController::attachTo(QWidget* root) {
    if (!attach(root, "subcategoryForm", "subcategoryCreateButton", "subcategoryCancelButton",
                "subcategoryCreateProgress"))
        return false;
    categoryField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "subcategoryParentField");
    nameField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "subcategoryNameField");
    niceNameField_ = InterfaceFileLoader::outlet<QLineEdit>(root, "subcategoryNiceNameField");
    // The parent field is not watched for edits, because setCategory revalidates by itself.
    if (!categoryField_ || !nameField_ || !niceNameField_) return false;
    // The validator is parented to the field, which owns it.
    niceNameField_->setValidator(new VXNiceNameFormatter(niceNameField_));
    for (QLineEdit* field : {nameField_, niceNameField_})
        connect(field, &QLineEdit::textChanged, this,
                &VXCreateSubcategoryController::controlTextDidChange);
    return true;
}

// A null category clears the parent field and keeps the form invalid, since isValid requires one.
void VXCreateSubcategoryController::setCategory(std::shared_ptr<VXSmugMugCategory> category) {
    category_ = std::move(category);
    if (categoryField_)
        categoryField_->setText(category_ ? QString::fromStdString(category_->name()) : QString());
    controlTextDidChange();
}

std::string VXCreateSubcategoryController::name() const {
    return nameField_ ? nameField_->text().toStdString() : std::string();
}

std::string VXCreateSubcategoryController::niceName() const {
    return niceNameField_ ? niceNameField_->text().toStdString() : std::string();
}

bool VXCreateSubcategoryController::isValid() const {
    // The nice name must also pass CreationRules::isValidNiceName, so an empty name or nice name
    // keeps Create off.
    return category_ && !name().empty() && CreationRules::isValidNiceName(niceName());
}

void VXCreateSubcategoryController::doCreate() {
    if (isWorking() || !isValid()) return;
    L4_INFO("Do create subcategory");
    const std::string name = this->name();
    const Value options = GalleryCreation::niceNameOptions(niceName());
    auto session = this->session();
    // The parent is copied so a later setCategory cannot change the pending creation. isValid has
    // just checked that it is non-null, which the lambda's dereference relies on.
    auto category = category_;
    QPointer<VXCreateGallerySheetController> main(mainController());
    runCreation<VXSmugMugSubCategory>(
        [session, name, options, category](ErrorOut error) {
            return VXSmugMugSubCategory::createSubcategoryForSession(
                session, name, category->categoryId(), options, error);
        },
        [main, category](std::shared_ptr<VXSmugMugSubCategory> subCategory) {
            if (!main) return;
            // The parent is passed along so the sheet knows which category the new subcategory
            // belongs to.
            main->addSubCategory(subCategory, category);
            main->showMainView();
        },
        "Exception creating an category %@", KestrinErrorCreateSubCategory,
        "Failed to create subcategory.");
}

}  // namespace kestrin
