#include "study/output_folder.h"

#include <system_error>

namespace rfim::cli {

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

}  // namespace rfim::cli
