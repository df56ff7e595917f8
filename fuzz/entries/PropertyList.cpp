/*
 * Parses the input as a property list and describes whichever of value and error comes back.
 */
#include "fuzz/FuzzEntries.h"

#include "platform/PropertyList.h"

namespace kestrin::fuzz {

void propertyList(std::string_view data) {
    std::optional<KError> error;
    auto value = PropertyList::parse(data, &error);
    if (value) (void)valueExcerpt(*value);
    if (error) (void)error->description();
}

}  // namespace kestrin::fuzz
