#include "cli/disorder_file.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "cli/number_format.h"

namespace rfim::cli {

namespace {

constexpr std::string_view kHeader = "i,j,J,h";

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return fields;
}

class LineError {
public:
    LineError(const std::string& source, int line) : source_(source), line_(line) {}
    [[noreturn]] void raise(const std::string& what) const {
        throw DisorderFileError("'" + source_ + "', line " + std::to_string(line_) + ": " + what);
    }

private:
    const std::string& source_;
    int line_;
};

std::string site(std::int64_t i, std::int64_t j) {
    std::string text(1, '(');
    text += std::to_string(i);
    text += ", ";
    text += std::to_string(j);
    text += ')';
    return text;
}

}  // namespace

DisorderData parseDisorderText(const std::string& text, const std::string& source) {
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (lines.empty() || lines.front() != kHeader) {
        LineError(source, 1).raise("the header must read \"" + std::string(kHeader) + "\"");
    }

    DisorderData data;
    // Rows of i = 1 fix the size: j runs 1..N on the first row of sites.
    int n = 0;
    std::size_t row = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const LineError error(source, static_cast<int>(k) + 1);
        const std::string_view line = lines[k];
        if (line.empty() && k + 1 == lines.size()) {
            break;
        }
        const auto fields = splitFields(line);
        if (fields.size() != 4) {
            error.raise("expected 4 values i,j,J,h, found " + std::to_string(fields.size()));
        }
        const auto i = parseInteger(fields[0]);
        const auto j = parseInteger(fields[1]);
        if (!i || !j) {
            error.raise("'" + std::string(!i ? fields[0] : fields[1]) + "' is not a site index");
        }
        const auto J = parseFiniteDouble(fields[2]);
        if (!J) {
            error.raise("'" + std::string(fields[2]) + "' is not a number");
        }
        const auto h = parseFiniteDouble(fields[3]);
        if (!h) {
            error.raise("'" + std::string(fields[3]) + "' is not a number");
        }
        if (n == 0 && *i == 1 && *j == static_cast<std::int64_t>(row) + 1) {
            if (*j > MaxLatticeSize) {
                error.raise("the lattice size must lie between 1 and " +
                            std::to_string(MaxLatticeSize) + ", but j reaches " +
                            std::to_string(*j));
            }
        } else {
            if (n == 0) {
                n = static_cast<int>(row);
            }
            if (n == 0) {
                error.raise("expected site (1, 1), found " + site(*i, *j));
            }
            if (row >= static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {
                error.raise("site " + site(*i, *j) + " lies outside the " + std::to_string(n) +
                            " x " + std::to_string(n) + " lattice");
            }
            const std::int64_t wantI = static_cast<std::int64_t>(row) / n + 1;
            const std::int64_t wantJ = static_cast<std::int64_t>(row) % n + 1;
            if (*i != wantI || *j != wantJ) {
                error.raise("expected site " + site(wantI, wantJ) + ", found " + site(*i, *j));
            }
        }
        data.J.push_back(*J);
        data.h.push_back(*h);
        ++row;
    }
    if (n == 0) {
        n = static_cast<int>(row);
    }
    const std::size_t sites = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    if (n == 0 || row < sites) {
        const LineError error(source, static_cast<int>(row) + 2);
        if (n == 0) {
            error.raise("no sites: the lattice size must lie between 1 and " +
                        std::to_string(MaxLatticeSize));
        }
        error.raise("the file ends after " + std::to_string(row) + " of the " +
                    std::to_string(sites) + " sites of a " + std::to_string(n) + " x " +
                    std::to_string(n) + " lattice");
    }
    data.n = n;
    return data;
}

DisorderData readDisorderFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw DisorderFileError("'" + path + "' cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseDisorderText(text.str(), path);
}

std::string disorderText(const LatticeState& state, int n) {
    std::string text(kHeader);
    text += '\n';
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            text += std::to_string(i) + ',' + std::to_string(j) + ',' +
                    shortestText(state.ExchangeConst(i, j)) + ',' +
                    shortestText(state.RandomField(i, j)) + '\n';
        }
    }
    return text;
}

void loadDisorder(LatticeState& state, const DisorderData& disorder) {
    const int n = disorder.n;
    state.LatticeSize = n;
    state.EnhancedCount = 0;
    for (LatticePlane* plane :
         {&state.Spin, &state.SpinReturn, &state.ExchangeConst, &state.ExchangeEnergy,
          &state.ExchangeField, &state.LocalFieldPrev, &state.LocalField, &state.RandomField}) {
        plane->clear(n);
    }
    state.Spin.fill(n, 1.0);
    std::size_t k = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j, ++k) {
            state.ExchangeConst(i, j) = disorder.J[k];
            state.RandomField(i, j) = disorder.h[k];
            if (disorder.J[k] != 1.0) {
                ++state.EnhancedCount;
            }
        }
    }
}

}  // namespace rfim::cli
