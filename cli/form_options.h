// The batch tool's options that set a text of the form, one row each. The parser, --help, the
// results' parameters and the tests all read this table, so a new form option is a new row.
#pragma once

#include <string>

#include "platform/form_texts.h"

namespace rfim::cli {

struct FormOption {
    const char* name;              // the option is --name; the results' parameters key
    std::string FormTexts::*text;  // the form's text it sets
    const char* field;             // that text's field, named in the help
    const char* help;
    const char* helpNote = nullptr;    // said after the field in the help
    bool shapesDrawnDisorder = false;  // refused with --disorder-in, which brings its own

    std::string option() const { return std::string("--") + name; }
    // The window's starting text of the field.
    std::string defaultText() const { return FormTexts{}.*text; }
    std::string helpText() const;
};

inline constexpr FormOption FormOptions[] = {
    {.name = "size",
     .text = &FormTexts::Edit5,
     .field = "Edit5",
     .help = "lattice size N, 1..300",
     .shapesDrawnDisorder = true},
    {.name = "dilution",
     .text = &FormTexts::Edit1,
     .field = "Edit1",
     .help = "dilution level: share of enhanced sites",
     .shapesDrawnDisorder = true},
    {.name = "enhancement",
     .text = &FormTexts::Edit3,
     .field = "Edit3",
     .help = "exchange constant J of the enhanced sites",
     .shapesDrawnDisorder = true},
    {.name = "sd",
     .text = &FormTexts::Edit2,
     .field = "Edit2",
     .help = "standard deviation of the random fields",
     .helpNote = "with --disorder-in it colours their map"},
    {.name = "h-init", .text = &FormTexts::Edit4, .field = "Edit4", .help = "initial field"},
    {.name = "h-min", .text = &FormTexts::Edit10, .field = "Edit10", .help = "minimum field"},
    {.name = "steps", .text = &FormTexts::Edit6, .field = "Edit6", .help = "number of field steps"},
};

}  // namespace rfim::cli
