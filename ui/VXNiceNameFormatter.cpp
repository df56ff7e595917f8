/*
 * Validates nice-name fields: empty text is accepted, text with disallowed characters is rejected,
 * and text failing only the full rule is intermediate.
 */
#include "ui/VXNiceNameFormatter.h"

#include "api/CreationRules.h"

namespace kestrin {

QValidator::State VXNiceNameFormatter::validate(QString& input, int&) const {
    if (input.isEmpty()) return Acceptable;
    const std::string text = input.toStdString();
    if (!CreationRules::isNiceNameText(text)) return Invalid;
    return CreationRules::isValidNiceName(text) ? Acceptable : Intermediate;
}

}  // namespace kestrin
