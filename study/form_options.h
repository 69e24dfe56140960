// The batch tool's options that set a text of the form, one row each. The parser, --help, the
// results' parameters and the tests all read this table, so a new form option is a new row.
#pragma once

#include <string>

#include "form/form_texts.h"

namespace rfim::cli {

// How the window converts a form text: text to integer or text to float.
enum class TextNumber { Integer, Real };

struct FormOption {
    const char* name;                  // the option is --name; the results' parameters key
    std::string FormTexts::*text;      // the form's text it sets
    const char* group;                 // the heading it stands under in the help
    TextNumber number;                 // how the window converts the text
    const char* help;                  // what it means, in the physics' terms
    const char* unit;                  // its unit or range
    const char* helpNote = nullptr;    // said after the unit in the help
    bool shapesDrawnDisorder = false;  // refused with --disorder-in, which brings its own

    std::string option() const { return std::string("--") + name; }
    // The window's starting text of the field.
    std::string defaultText() const { return FormTexts{}.*text; }
    std::string helpText() const;
    // The type label of the help: the number the text must give.
    const char* typeName() const { return number == TextNumber::Integer ? "INTEGER" : "REAL"; }
};

inline constexpr const char* ModelGroup = "Model";
inline constexpr const char* SweepGroup = "Field sweep";

inline constexpr FormOption FormOptions[] = {
    {.name = "size",
     .text = &FormTexts::Edit5,
     .group = ModelGroup,
     .number = TextNumber::Integer,
     .help = "lattice size N: N x N Ising spins",
     .unit = "1 to 4096",
     .shapesDrawnDisorder = true},
    {.name = "dilution",
     .text = &FormTexts::Edit1,
     .group = ModelGroup,
     .number = TextNumber::Real,
     .help = "dilution level: the chance of a site to get the enhanced exchange constant",
     .unit = "a fraction, 0 to 1",
     .shapesDrawnDisorder = true},
    {.name = "enhancement",
     .text = &FormTexts::Edit3,
     .group = ModelGroup,
     .number = TextNumber::Real,
     .help = "enhancement constant: the exchange constant J of the enhanced sites",
     .unit = "in units of the J = 1 of the other sites",
     .shapesDrawnDisorder = true},
    {.name = "sd",
     .text = &FormTexts::Edit2,
     .group = ModelGroup,
     .number = TextNumber::Real,
     .help = "standard deviation of the Gaussian random fields",
     .unit = "in units of J",
     .helpNote = "with --disorder-in it only colours their map"},
    {.name = "h-init",
     .text = &FormTexts::Edit4,
     .group = SweepGroup,
     .number = TextNumber::Real,
     .help = "initial field: the sweep starts here, goes down and comes back up to it",
     .unit = "in units of J"},
    {.name = "h-min",
     .text = &FormTexts::Edit10,
     .group = SweepGroup,
     .number = TextNumber::Real,
     .help = "minimum field, where the sweep turns",
     .unit = "in units of J"},
    {.name = "steps",
     .text = &FormTexts::Edit6,
     .group = SweepGroup,
     .number = TextNumber::Integer,
     .help = "number of field steps of both branches together: the field step is "
             "(|h-init| + |h-min|) / (0.5 x steps)",
     .unit = "a whole number, not 0 (below 0 the sweep makes no step)"},
};

// The option that sets the given text of the form.
const FormOption& formOptionOf(std::string FormTexts::*text);

// The message of an error in converting a form text with the options that give that text, and
// convert it as the message says, in front: "--dilution: 'abc' is not a valid floating point
// value". Other messages come back as they are.
std::string withOptionNames(const FormTexts& texts, const std::string& message);

}  // namespace rfim::cli
