/*
 * Formats numbers and links for error messages; the longest "%.17g" result, such as
 * -1.7976931348623157e+308, takes 24 characters and fits the 64-byte buffer.
 */
#include "engine/error_text.hpp"

#include <cstdio>

namespace nodeweave {

std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string exact_number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string link_text(NodeId start, NodeId end) {
    return "link (" + std::to_string(start) + ", " + std::to_string(end) + ")";
}

}  // namespace nodeweave
