#pragma once

#include <QValidator>

namespace kestrin {

// The filter of the fields in which a nice name (the web-address form of a name) is typed:
// letters and digits of the Unicode database and "-", at most 30 characters. A text that starts
// with a lower-case letter may stand while typing but is not acceptable.
class VXNiceNameFormatter : public QValidator {
    Q_OBJECT

  public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
};

}  // namespace kestrin
