#include "study/disorder_file.h"

#include <string_view>

#include "study/line_reader.h"
#include "study/number_format.h"

namespace rfim::cli {

namespace {

constexpr std::size_t digits(std::uint64_t n) {
    return n < 10 ? 1 : 1 + digits(n / 10);
}

// A value's text: room for any double as it is written with 17 significant digits, and more.
constexpr std::size_t MaxValueText = 64;
// A row i,j,J,h (the header is shorter), and a file of the largest lattice with a blank last line.
constexpr std::size_t MaxLine = 2 * digits(LargestLattice) + 2 * MaxValueText + 3;
constexpr std::uint64_t MaxFileBytes =
    (static_cast<std::uint64_t>(LargestLattice) * LargestLattice + 2) * (MaxLine + 2);

constexpr std::string_view HeaderLine = "i,j,J,h";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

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

std::string quotedText(std::string_view text) {
    std::string quoted(1, '\'');
    quoted += shownText(text);
    quoted += '\'';
    return quoted;
}

std::string site(std::int64_t i, std::int64_t j) {
    std::string text(1, '(');
    text += std::to_string(i);
    text += ", ";
    text += std::to_string(j);
    text += ')';
    return text;
}

// Reads the lines of a disorder file one by one; keeps only the values.
class DisorderReader {
public:
    explicit DisorderReader(const std::string& source) : source_(source) {}

    void line(std::string_view line, int number) {
        if (number == 1) {
            if (line.starts_with(ByteOrderMark)) {
                line.remove_prefix(ByteOrderMark.size());
            }
            if (line != HeaderLine) {
                raise(number, "the header must read \"" + std::string(HeaderLine) + "\", found " +
                                  quotedText(line));
            }
            return;
        }
        if (blankLine_ != 0) {
            raise(blankLine_, "expected 4 values i,j,J,h, found an empty line");
        }
        if (line.empty()) {
            blankLine_ = number;
            return;
        }
        site(line, number);
    }

    // The data once every line was given; lines is the number of lines read.
    DisorderData finish(int lines) {
        if (lines == 0) {
            raise(1, "the header must read \"" + std::string(HeaderLine) + "\", found ''");
        }
        if (n_ == 0) {
            n_ = static_cast<int>(row_);
        }
        const std::size_t sites = static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_);
        const int next = static_cast<int>(row_) + 2;
        if (n_ == 0) {
            raise(next, "no sites: the lattice size must lie between 1 and " +
                            std::to_string(LargestLattice));
        }
        if (row_ < sites) {
            raise(next, "the file ends after " + std::to_string(row_) + " of the " +
                            std::to_string(sites) + " sites of a " + std::to_string(n_) + " x " +
                            std::to_string(n_) + " lattice");
        }
        data_.n = n_;
        return std::move(data_);
    }

private:
    [[noreturn]] void raise(int line, const std::string& what) const {
        throw DisorderFileError(quotedPath(source_) + ", line " + std::to_string(line) + ": " +
                                what);
    }

    void site(std::string_view line, int number) {
        const auto fields = splitFields(line);
        if (fields.size() != 4) {
            raise(number, "expected 4 values i,j,J,h, found " + std::to_string(fields.size()));
        }
        const auto i = parseInteger(fields[0]);
        const auto j = parseInteger(fields[1]);
        if (!i || !j) {
            raise(number, quotedText(!i ? fields[0] : fields[1]) + " is not a site index");
        }
        const auto J = parseFiniteDouble(fields[2]);
        if (!J) {
            raise(number, quotedText(fields[2]) + " is not a number");
        }
        const auto h = parseFiniteDouble(fields[3]);
        if (!h) {
            raise(number, quotedText(fields[3]) + " is not a number");
        }
        // Rows of i = 1 fix the size: j runs 1..N on the first row of sites.
        if (n_ == 0 && *i == 1 && *j == static_cast<std::int64_t>(row_) + 1) {
            if (*j > LargestLattice) {
                raise(number, "the lattice size must lie between 1 and " +
                                  std::to_string(LargestLattice) + ", but j reaches " +
                                  std::to_string(*j));
            }
        } else {
            if (n_ == 0) {
                n_ = static_cast<int>(row_);
            }
            if (n_ == 0) {
                raise(number, "expected site (1, 1), found " + rfim::cli::site(*i, *j));
            }
            const bool inside = *i >= 1 && *i <= n_ && *j >= 1 && *j <= n_;
            const std::int64_t earlier = inside ? (*i - 1) * n_ + (*j - 1) : 0;
            if (inside && earlier < static_cast<std::int64_t>(row_)) {
                raise(number, "site " + rfim::cli::site(*i, *j) + " is a duplicate of line " +
                                  std::to_string(earlier + 2));
            }
            if (row_ >= static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_)) {
                raise(number, "site " + rfim::cli::site(*i, *j) + " lies outside the " +
                                  std::to_string(n_) + " x " + std::to_string(n_) + " lattice");
            }
            const std::int64_t wantI = static_cast<std::int64_t>(row_) / n_ + 1;
            const std::int64_t wantJ = static_cast<std::int64_t>(row_) % n_ + 1;
            if (*i != wantI || *j != wantJ) {
                raise(number, "expected site " + rfim::cli::site(wantI, wantJ) + ", found " +
                                  rfim::cli::site(*i, *j));
            }
        }
        data_.J.push_back(*J);
        data_.h.push_back(*h);
        ++row_;
    }

    const std::string& source_;
    DisorderData data_;
    int n_ = 0;
    std::size_t row_ = 0;
    int blankLine_ = 0;
};

}  // namespace

DisorderData parseDisorderText(const std::string& text, const std::string& source) {
    if (text.size() > MaxFileBytes) {
        throw DisorderFileError(quotedPath(source) + " is longer than the " +
                                std::to_string(MaxFileBytes) + " bytes it can need");
    }
    DisorderReader reader(source);
    std::string_view rest(text);
    int number = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.size() > MaxLine) {
            throw DisorderFileError(quotedPath(source) + ", line " + std::to_string(number + 1) +
                                    ": longer than " + std::to_string(MaxLine) + " bytes");
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        reader.line(line, ++number);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return reader.finish(number);
}

DisorderData readDisorderFile(const std::string& path) {
    try {
        LineReader in(path, MaxLine, MaxFileBytes);
        DisorderReader reader(path);
        std::string line;
        while (in.next(line)) {
            reader.line(line, in.lineNumber());
        }
        return reader.finish(in.lineNumber());
    } catch (const ReadError& e) {
        throw DisorderFileError(e.what());
    }
}

std::string disorderText(const LatticeState& state, int n) {
    std::string text(HeaderLine);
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

}  // namespace rfim::cli
