#include "cli/form_options.h"

namespace rfim::cli {

std::string FormOption::helpText() const {
    std::string text = std::string(help) + " (" + field + ")";
    if (helpNote != nullptr) {
        text += std::string("; ") + helpNote;
    }
    return text;
}

}  // namespace rfim::cli
