#pragma once

#include "api/GalleryCreation.h"
#include "ui/VXCreateFormController.h"

#include <string>

class QCheckBox;
class QLineEdit;

namespace kestrin {

// The form that creates a share group inside the create-gallery sheet: name, description, and an
// optional password typed twice with a hint.
class VXCreateSharegroupController : public VXCreateFormController {
    Q_OBJECT

  public:
    L4_LOGGABLE(VXCreateSharegroupController, VXCreateFormController)

    using VXCreateFormController::VXCreateFormController;

    // Takes the share-group form's outlets below `root`; false when one is missing.
    bool attachTo(QWidget* root);

    std::string name() const;
    std::string sgDescription() const;
    std::string password() const;
    std::string passwordHint() const;
    bool passworded() const;
    bool isValid() const override;
    ShareGroupChoices choices() const;

    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* descriptionField() const { return descriptionField_; }
    QCheckBox* passwordedBox() const { return passwordedBox_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QLineEdit* retypeField() const { return retypeField_; }
    QLineEdit* hintField() const { return hintField_; }

  public slots:
    void doCreate() override;
    void passwordedChanged();

  private:
    QLineEdit* nameField_ = nullptr;
    QLineEdit* descriptionField_ = nullptr;
    QCheckBox* passwordedBox_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLineEdit* retypeField_ = nullptr;
    QLineEdit* hintField_ = nullptr;
};

}  // namespace kestrin
