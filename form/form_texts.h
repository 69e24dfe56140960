// The texts of the form's input fields, with the defaults the window starts with; the window,
// the in-memory form and the batch tool's option table all start from them.
#pragma once

#include <string>

namespace rfim {

struct FormTexts {
    std::string Edit1 = "0.04";  // dilution level
    std::string Edit2 = "2";     // standard deviation of the random fields
    std::string Edit3 = "10";    // enhancement constant
    std::string Edit4 = "3";     // initial field
    std::string Edit5 = "50";    // lattice size
    std::string Edit6 = "300";   // number of steps
    std::string Edit10 = "-3";   // minimum field

    bool operator==(const FormTexts&) const = default;
};

}  // namespace rfim
