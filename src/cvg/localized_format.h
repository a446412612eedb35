// Filling localized format texts from string tables ("%@ of %d files"). The format comes from a resource
// file, so it is never handed to printf: only these conversions are filled, each from the next argument
// or the one a position names ("%2$@"):
//   %@              the argument as text (an integer in decimal)
//   %d %i %u        an integer, also with l, ll, q or z before the letter, and a width with an optional
//                   leading 0 ("%02d")
//   %%              a percent sign
// Anything else, or a conversion without an argument, is copied as it stands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::cvg {

using FormatArgument = std::variant<std::string_view, int64_t>;

std::string format_localized(std::string_view format, std::initializer_list<FormatArgument> arguments);

} // namespace corvane::cvg
