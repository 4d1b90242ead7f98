#pragma once
// Attribute names are text: every name a store holds is strict UTF-8, whether it came from a
// Python str, from bytes or from a saved state.
#include <string>
#include <string_view>

namespace nodeweave {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view s);

// `s` in a form fit for an error message: printable ASCII as it is, every other byte as \xHH.
std::string escaped_bytes(std::string_view s);

}  // namespace nodeweave
