#pragma once
// The pieces of error messages that name numbers and links, written one way everywhere.
#include <string>

#include "graph/cgraph.hpp"

namespace nodeweave {

// A number as printf's "%g" writes it: "-1", "nan", "1e+300".
std::string number_text(double value);
// A number with every digit needed to read it back ("%.17g"): "0.10000000000000001".
std::string exact_number_text(double value);
// "link (start, end)".
std::string link_text(NodeId start, NodeId end);

}  // namespace nodeweave
