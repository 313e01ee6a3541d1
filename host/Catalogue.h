#pragma once
// The reference host's message catalogue: display texts for the message keys and significances
// that the plug-in writes into the outcome keys.

#include <string>
#include <vector>

namespace host {

// The display text of a message key; the empty text when the catalogue has none.
std::string MessageText(const std::string& messageKey);
// What a significance element ("0", "1") means; the empty text for any other.
std::string SignificanceText(const std::string& significance);
// The elements of an outcome key's value, each written behind a ";" (";0;1" gives "0", "1").
std::vector<std::string> OutcomeElements(const std::string& value);

}  // namespace host
