#pragma once

#include "ui/VXCreateFormController.h"

#include <string>

class QLabel;
class QLineEdit;

namespace kestrin {

// The form that creates a category (a name and an optional nice name with its counter) inside
// the create-gallery sheet.
class VXCreateCategoryController : public VXCreateFormController {
    Q_OBJECT

  public:
    L4_LOGGABLE(VXCreateCategoryController, VXCreateFormController)

    using VXCreateFormController::VXCreateFormController;

    // Takes the category form's outlets below `root`; false when one is missing.
    bool attachTo(QWidget* root);

    std::string name() const;
    std::string niceName() const;
    bool isValid() const override;

    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* niceNameField() const { return niceNameField_; }
    QLabel* niceNameCounter() const { return niceNameCounter_; }

  public slots:
    void doCreate() override;
    void controlTextDidChange() override;

  private:
    QLineEdit* nameField_ = nullptr;
    QLineEdit* niceNameField_ = nullptr;
    QLabel* niceNameCounter_ = nullptr;
};

}  // namespace kestrin
