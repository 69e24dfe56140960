// The tool built with MPI. The processes talk only from their main threads, after their own
// threads have finished.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/process_group.h"

namespace rfim::cli {

namespace {

bool joined = false;
int worldRank = 0;
int worldSize = 1;
// The processes have agreed to stop: each ends on its own, none is waited for.
bool agreedToStop = false;

// Open MPI's launchers and the PMI ones of batch schedulers set these.
bool startedByLauncher() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK"}) {
        if (std::getenv(name) != nullptr) {
            return true;
        }
    }
    return false;
}

void append(std::string& buffer, const void* data, std::size_t size) {
    buffer.append(static_cast<const char*>(data), size);
}

// Frames of [job: u64][kind: u8][length: u64][text].
std::string pack(const std::vector<JobOutcome>& own) {
    std::string buffer;
    for (std::uint64_t k = 0; k < own.size(); ++k) {
        if (own[k].kind == JobOutcome::NotRun) {
            continue;
        }
        const std::uint8_t kind = own[k].kind;
        const std::uint64_t length = own[k].text.size();
        append(buffer, &k, sizeof k);
        append(buffer, &kind, sizeof kind);
        append(buffer, &length, sizeof length);
        buffer += own[k].text;
    }
    return buffer;
}

void unpack(const std::string& buffer, std::vector<JobOutcome>& all) {
    std::size_t at = 0;
    while (at < buffer.size()) {
        std::uint64_t k = 0;
        std::uint8_t kind = 0;
        std::uint64_t length = 0;
        std::memcpy(&k, buffer.data() + at, sizeof k);
        at += sizeof k;
        std::memcpy(&kind, buffer.data() + at, sizeof kind);
        at += sizeof kind;
        std::memcpy(&length, buffer.data() + at, sizeof length);
        at += sizeof length;
        all[k] = {static_cast<JobOutcome::Kind>(kind), buffer.substr(at, length)};
        at += length;
    }
}

// Sends and receives in pieces that an int counts.
constexpr std::size_t Piece = std::size_t{1} << 30;

void sendText(const std::string& text, int to) {
    std::uint64_t size = text.size();
    MPI_Send(&size, 1, MPI_UINT64_T, to, 0, MPI_COMM_WORLD);
    for (std::size_t at = 0; at < text.size(); at += Piece) {
        const int n = static_cast<int>(std::min(Piece, text.size() - at));
        MPI_Send(text.data() + at, n, MPI_CHAR, to, 1, MPI_COMM_WORLD);
    }
}

std::string receiveText(int from) {
    std::uint64_t size = 0;
    MPI_Recv(&size, 1, MPI_UINT64_T, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::string text(size, '\0');
    for (std::size_t at = 0; at < text.size(); at += Piece) {
        const int n = static_cast<int>(std::min(Piece, text.size() - at));
        MPI_Recv(text.data() + at, n, MPI_CHAR, from, 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    return text;
}

}  // namespace

void ProcessGroup::start(int* argc, char*** argv) {
    if (!startedByLauncher()) {
        return;
    }
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);
    MPI_Comm_size(MPI_COMM_WORLD, &worldSize);
    joined = true;
}

void ProcessGroup::stop(int exitCode) {
    if (!joined) {
        return;
    }
    // The others may still wait for this process, which failed: end them too.
    if (exitCode != 0 && !agreedToStop && worldSize > 1) {
        MPI_Abort(MPI_COMM_WORLD, exitCode);
    }
    MPI_Finalize();
}

void ProcessGroup::settle(int exitCode, std::uint64_t options) {
    if (!joined || worldSize == 1) {
        return;
    }
    struct {
        int code;
        int rank;
    } own{exitCode, worldRank}, worst{};
    MPI_Allreduce(&own, &worst, 1, MPI_2INT, MPI_MAXLOC, MPI_COMM_WORLD);
    std::uint64_t first = options;
    MPI_Bcast(&first, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    int differs = first != options ? 1 : 0;
    int anyDiffers = 0;
    MPI_Allreduce(&differs, &anyDiffers, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
    if (worst.code != 0) {
        agreedToStop = true;
        // The failed process has said why; the first names it.
        throw GroupFailure(
            worldRank == 0 && worst.rank != 0
                ? "process " + std::to_string(worst.rank) + " of the MPI run failed before the work"
                : "",
            worst.code);
    }
    if (anyDiffers != 0) {
        agreedToStop = true;
        throw GroupFailure(worldRank == 0 ? "the processes of the MPI run were started with "
                                            "different options: every process needs the same"
                                          : "",
                           2);
    }
}

bool ProcessGroup::anyFailed(bool failed) {
    if (!joined || worldSize == 1) {
        return failed;
    }
    int own = failed ? 1 : 0;
    int any = 0;
    MPI_Allreduce(&own, &any, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
    if (any != 0) {
        agreedToStop = true;
    }
    return any != 0;
}

int ProcessGroup::rank() {
    return worldRank;
}

int ProcessGroup::size() {
    return worldSize;
}

std::uint64_t ProcessGroup::agree(std::uint64_t value) {
    if (joined) {
        MPI_Bcast(&value, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    }
    return value;
}

std::vector<JobOutcome> ProcessJobs::gather(std::vector<JobOutcome> own) const {
    if (!joined || worldSize == 1) {
        return own;
    }
    if (worldRank != 0) {
        sendText(pack(own), 0);
        return own;
    }
    for (int from = 1; from < worldSize; ++from) {
        unpack(receiveText(from), own);
    }
    return own;
}

}  // namespace rfim::cli
