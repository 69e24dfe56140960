// The error that ends the action in progress. It carries the message the user is shown;
// nothing the action wrote before it is rolled back.
#pragma once

#include <stdexcept>
#include <string>

namespace rfim {

class ActionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace rfim
