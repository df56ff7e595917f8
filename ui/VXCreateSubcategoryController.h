#pragma once

#include "api/VXSmugMugCategory.h"
#include "ui/VXCreateFormController.h"

#include <memory>
#include <string>

class QLineEdit;

namespace kestrin {

// The form that creates a subcategory of the category chosen in the create-gallery sheet: the
// parent's name (read only), a name and an optional nice name.
class VXCreateSubcategoryController : public VXCreateFormController {
    Q_OBJECT

  public:
    L4_LOGGABLE(VXCreateSubcategoryController, VXCreateFormController)

    using VXCreateFormController::VXCreateFormController;

    // Takes the subcategory form's outlets below `root`; false when one is missing.
    bool attachTo(QWidget* root);

    // The parent; its name is shown in the form.
    void setCategory(std::shared_ptr<VXSmugMugCategory> category);
    const std::shared_ptr<VXSmugMugCategory>& category() const { return category_; }
    std::string name() const;
    std::string niceName() const;
    bool isValid() const override;

    QLineEdit* categoryField() const { return categoryField_; }
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* niceNameField() const { return niceNameField_; }

  public slots:
    void doCreate() override;

  private:
    std::shared_ptr<VXSmugMugCategory> category_;
    QLineEdit* categoryField_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* niceNameField_ = nullptr;
};

}  // namespace kestrin
