// rfim-eb: the batch tool. A run that writes the form's pictures loads the picture writer, a
// module beside the tool that brings Qt; every other run starts without Qt and its libraries.
#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cli/batch_tool.h"
#include "cli/interrupt_cleanup.h"
#include "cli/process_group.h"
#include "cli/staging_guard.h"

namespace {

// The picture module, looked for in the folder of the tool's own file.
class PictureModule {
public:
    PictureModule() = default;
    PictureModule(const PictureModule&) = delete;
    PictureModule& operator=(const PictureModule&) = delete;
    // Qt's libraries are not made to be unloaded, so the module stays loaded to the end.
    ~PictureModule() { stop(); }

    rfim::cli::PictureWriter& start() {
        if (writer_ == nullptr) {
            const std::string path = modulePath().string();
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                throw std::runtime_error(std::string("cannot load the picture writer: ") +
                                         dlerror());
            }
            auto* start = reinterpret_cast<rfim::cli::PictureWriter* (*)()>(
                dlsym(module, "rfimEbStartPictures"));
            stop_ = reinterpret_cast<void (*)()>(dlsym(module, "rfimEbStopPictures"));
            if (start == nullptr || stop_ == nullptr) {
                stop_ = nullptr;
                throw std::runtime_error("cannot load the picture writer: '" + path +
                                         "' is not rfim-eb's picture module");
            }
            writer_ = start();
        }
        return *writer_;
    }

    void stop() {
        if (stop_ != nullptr) {
            stop_();
            stop_ = nullptr;
            writer_ = nullptr;
        }
    }

private:
    static std::filesystem::path modulePath() {
        constexpr const char* Name = "librfim-eb-pictures.so";
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path(Name) : self.parent_path() / Name;
    }

    rfim::cli::PictureWriter* writer_ = nullptr;
    void (*stop_)() = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // First, before Qt or an ensemble starts a thread.
    rfim::cli::guardStagingUnderLauncher();
    rfim::cli::removeStagingOnSignals();
    rfim::cli::ProcessGroup::start(&argc, &argv);
    PictureModule pictures;
    const int code =
        rfim::cli::runBatchTool(argc, argv, std::cout, std::cerr,
                                [&]() -> rfim::cli::PictureWriter& { return pictures.start(); });
    std::cout.flush();
    pictures.stop();
    rfim::cli::ProcessGroup::stop(code);
    rfim::cli::stopStagingGuard();
    return code;
}
