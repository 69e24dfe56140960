#include "study/form_options.h"

#include <stdexcept>
#include <string_view>

#include "platform/action_error.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"
#include "study/scan_values.h"

namespace rfim::cli {

std::string FormOption::helpText() const {
    std::string line = std::string(help) + "; " + unit;
    if (helpNote != nullptr) {
        line += std::string("; ") + helpNote;
    }
    return line + " (form field " + formFieldName(text) + ")";
}

const FormOption& formOptionOf(std::string FormTexts::*text) {
    for (const FormOption& f : FormOptions) {
        if (f.text == text) {
            return f;
        }
    }
    throw std::logic_error("no option sets this text of the form");
}

namespace {

// Whether the text, read as the form reads a real number, lies beyond the range of a double.
bool overflows(const std::string& text) {
    try {
        toDouble(textToFloat(text));
        return false;
    } catch (const ActionError& e) {
        return std::string_view(e.what()) == OverflowMessage;
    }
}

}  // namespace

std::string withOptionNames(const FormTexts& texts, const std::string& message) {
    if (message == OverflowMessage) {
        // A text too large for the double it is stored in.
        std::string names;
        for (const FormOption& f : FormOptions) {
            if (f.number == TextNumber::Real && overflows(texts.*f.text)) {
                names +=
                    (names.empty() ? "" : ", ") + f.option() + ' ' + boundedText(texts.*f.text);
            }
        }
        return names.empty() ? message : names + ": " + message;
    }
    // "'<text>' is not a valid integer value", "... floating point value", "... lattice size: ..."
    const std::string_view notValid = "' is not a valid ";
    const std::size_t end = message.rfind(notValid);
    if (message.empty() || message.front() != '\'' || end == std::string::npos || end == 0) {
        return message;
    }
    const std::string text = message.substr(1, end - 1);
    const std::string_view kind = std::string_view(message).substr(end + notValid.size());
    // Only the lattice size's own text is checked against the bound of the lattice.
    const bool size = kind.starts_with("lattice size");
    TextNumber number = TextNumber::Integer;
    if (kind.starts_with("floating point value")) {
        number = TextNumber::Real;
    } else if (!kind.starts_with("integer value") && !size) {
        return message;
    }
    std::string names;
    for (const FormOption& f : FormOptions) {
        if (size && f.text != &FormTexts::Edit5) {
            continue;
        }
        if (f.number == number && texts.*f.text == text) {
            names += (names.empty() ? "" : ", ") + f.option();
        }
    }
    const std::string bounded =
        '\'' + boundedText(text) + message.substr(end);  // a long text is cut short
    return names.empty() ? bounded : names + ": " + bounded;
}

}  // namespace rfim::cli
