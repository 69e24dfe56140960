#include "study/realization_record.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "study/form_options.h"
#include "study/number_format.h"
#include "study/run_results.h"

namespace rfim::cli {

namespace {

constexpr const char* HeaderMark = "ensemble";

const char* disorderOf(const RunResults& r) {
    return r.seed ? "drawn" : "file";
}

Json optionalNumber(const std::optional<double>& x) {
    return x ? Json(*x) : Json(nullptr);
}

Json branchJson(const BranchValues& b) {
    Json MEnhanced = Json::array();
    Json MNormal = Json::array();
    for (const auto& x : b.MEnhanced) {
        MEnhanced.push_back(optionalNumber(x));
    }
    for (const auto& x : b.MNormal) {
        MNormal.push_back(optionalNumber(x));
    }
    return {{"M", b.M}, {"M_enhanced", MEnhanced}, {"M_normal", MNormal}, {"flips", b.flips}};
}

// Reading: every value is looked at through its place in the record ("loop.up.M"), which the
// message names when the value is not what the tool writes there.
class Reader {
public:
    explicit Reader(const Json& j, std::string where = "") : j_(j), where_(std::move(where)) {}

    // An object whose keys are all among known.
    Reader object(const std::vector<std::string_view>& known) const {
        if (!j_.is_object()) {
            fail("is not an object");
        }
        for (const auto& item : j_.items()) {
            if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
                throw RecordError("unknown key " + quoted(placeOf(item.key())));
            }
        }
        return *this;
    }
    Reader operator[](std::string_view key) const {
        const auto it = j_.find(std::string(key));
        if (it == j_.end()) {
            throw RecordError("no " + quoted(placeOf(key)));
        }
        return Reader(*it, placeOf(key));
    }
    bool has(std::string_view key) const { return j_.contains(std::string(key)); }
    bool isNull() const { return j_.is_null(); }

    template <typename T>
    T whole(T min = std::numeric_limits<T>::min()) const {
        if (j_.is_number_unsigned()) {
            const auto v = j_.get<std::uint64_t>();
            if (std::in_range<T>(v) && static_cast<T>(v) >= min) {
                return static_cast<T>(v);
            }
        } else if (j_.is_number_integer()) {
            const auto v = j_.get<std::int64_t>();
            if (std::in_range<T>(v) && static_cast<T>(v) >= min) {
                return static_cast<T>(v);
            }
        }
        fail("is not a whole number from " + std::to_string(min) + " to " +
             std::to_string(std::numeric_limits<T>::max()));
    }
    double number() const {
        if (!j_.is_number()) {
            fail("is not a number");
        }
        return j_.get<double>();
    }
    std::optional<double> numberOrNull() const {
        if (j_.is_null()) {
            return std::nullopt;
        }
        if (!j_.is_number()) {
            fail("is neither a number nor null");
        }
        return j_.get<double>();
    }
    std::string text() const {
        if (!j_.is_string()) {
            fail("is not a text");
        }
        return j_.get<std::string>();
    }
    bool flag() const {
        if (!j_.is_boolean()) {
            fail("is not true or false");
        }
        return j_.get<bool>();
    }
    // Each element of an array read by read(Reader).
    template <typename Read>
    auto each(Read read) const {
        if (!j_.is_array()) {
            fail("is not an array");
        }
        std::vector<decltype(read(*this))> values;
        values.reserve(j_.size());
        for (std::size_t k = 0; k < j_.size(); ++k) {
            values.push_back(read(Reader(j_[k], where_ + '[' + std::to_string(k) + ']')));
        }
        return values;
    }
    // The text must be expected.
    void is(std::string_view expected) const {
        if (text() != expected) {
            fail("is not \"" + std::string(expected) + "\"");
        }
    }

private:
    std::string placeOf(std::string_view key) const {
        return where_.empty() ? std::string(key) : where_ + '.' + std::string(key);
    }
    static std::string quoted(const std::string& place) { return '"' + place + '"'; }
    [[noreturn]] void fail(const std::string& why) const {
        throw RecordError((where_.empty() ? std::string("the line") : quoted(where_)) + ' ' + why);
    }

    const Json& j_;
    std::string where_;
};

FormTexts readParameters(const Reader& r) {
    std::vector<std::string_view> names;
    for (const FormOption& f : FormOptions) {
        names.emplace_back(f.name);
    }
    const Reader p = r.object(names);
    FormTexts texts;
    for (const FormOption& f : FormOptions) {
        texts.*f.text = p[f.name].text();
    }
    return texts;
}

std::vector<OutputValue> readOutputs(const Reader& r) {
    std::vector<std::string_view> names;
    for (const FormOutput& o : FormOutputs) {
        names.emplace_back(o.name);
    }
    r.object(names);
    std::vector<OutputValue> outputs;
    for (const FormOutput& o : FormOutputs) {
        if (!r.has(o.name)) {
            continue;
        }
        const Reader entry = r[o.name].object({"field", "caption", "text", "shown"});
        entry["field"].is(o.field);
        if (entry.has("caption")) {
            entry["caption"].is(o.caption);
        }
        // The text is null where the Run gave the field no value; a record holds the value
        // only as its text.
        const Reader text = entry["text"];
        OutputValue value{.output = &o,
                          .text = text.isNull() ? std::nullopt : std::optional(text.text()),
                          .value = std::nullopt,
                          .shown = entry["shown"].text()};
        value.value = value.text ? parseFiniteDouble(*value.text) : std::nullopt;
        outputs.push_back(std::move(value));
    }
    return outputs;
}

LoopAnalysis readLoopAnalysis(const Reader& r) {
    std::vector<std::string_view> keys = {"crossings", "flags"};
    for (const LoopValueName& v : LoopValueNames) {
        keys.push_back(v.name);
    }
    r.object(keys);
    LoopAnalysis a;
    // A value the record does not hold is undefined.
    for (const LoopValueName& v : LoopValueNames) {
        if (r.has(v.name)) {
            a.*v.value = r[v.name].numberOrNull();
        }
    }
    const Reader crossings = r["crossings"].object({"down", "up"});
    const auto number = [](const Reader& x) { return x.number(); };
    a.crossingsDown = crossings["down"].each(number);
    a.crossingsUp = crossings["up"].each(number);
    std::vector<std::string_view> flagNames;
    for (const LoopFlagName& f : LoopFlagNames) {
        flagNames.push_back(f.name);
    }
    const Reader flags = r["flags"].object(flagNames);
    for (const LoopFlagName& f : LoopFlagNames) {
        a.flags.*f.flag = flags[f.name].flag();
    }
    return a;
}

BranchValues readBranch(const Reader& r) {
    r.object({"M", "M_enhanced", "M_normal", "flips"});
    const auto number = [](const Reader& x) { return x.number(); };
    const auto numberOrNull = [](const Reader& x) { return x.numberOrNull(); };
    return {.M = r["M"].each(number),
            .MEnhanced = r["M_enhanced"].each(numberOrNull),
            .MNormal = r["M_normal"].each(numberOrNull),
            .flips = r["flips"].each([](const Reader& x) { return x.whole<int>(0); })};
}

AlignedResults readAligned(const Reader& dynamics, const Reader& avalanches) {
    dynamics.object({"dynamics", "edges", "coupling", "drive"});
    dynamics["dynamics"].is("aligned");
    const auto word = [](const Reader& r, const char* second) { return r.text() == second; };
    AlignedResults a;
    a.dynamics = {
        .aligned = true,
        .edges = word(dynamics["edges"], "periodic") ? Edges::Periodic : Edges::Run,
        .coupling = word(dynamics["coupling"], "bond") ? Coupling::Bond : Coupling::Site,
        .drive = word(dynamics["drive"], "adiabatic") ? Drive::Adiabatic : Drive::FixedSteps};
    avalanches.object({"count", "flips", "largest", "spanning", "bins"});
    AvalancheHistogram& h = a.avalanches;
    h.avalanches = avalanches["count"].whole<std::int64_t>(0);
    h.flips = avalanches["flips"].whole<std::int64_t>(0);
    h.largest = avalanches["largest"].whole<std::int64_t>(0);
    const Reader spanning = avalanches["spanning"].object({"x", "y", "both"});
    h.spanningX = spanning["x"].whole<std::int64_t>(0);
    h.spanningY = spanning["y"].whole<std::int64_t>(0);
    h.spanningBoth = spanning["both"].whole<std::int64_t>(0);
    h.bins = avalanches["bins"].each([](const Reader& x) { return x.whole<std::int64_t>(0); });
    return a;
}

LoopFields readFields(const Reader& r) {
    r.object({"down", "up"});
    const auto number = [](const Reader& x) { return x.number(); };
    return {.down = r["down"].each(number), .up = r["up"].each(number)};
}

}  // namespace

BranchValues branchValues(const LoopRecorder& loop, Branch branch) {
    BranchValues values;
    for (const LoopPoint& p : loop.points()) {
        if (p.branch == branch) {
            values.M.push_back(p.M);
            values.MEnhanced.push_back(p.MEnhanced);
            values.MNormal.push_back(p.MNormal);
            values.flips.push_back(p.flips);
        }
    }
    return values;
}

LoopFields loopFields(const LoopRecorder& loop) {
    LoopFields fields;
    for (const LoopPoint& p : loop.points()) {
        (p.branch == Branch::Descending ? fields.down : fields.up).push_back(p.H);
    }
    return fields;
}

void to_json(Json& j, const LoopAnalysis& a) {
    j = Json::object();
    for (const LoopValueName& v : LoopValueNames) {
        j[std::string(v.name)] = optionalNumber(a.*v.value);
    }
    j["crossings"] = {{"down", a.crossingsDown}, {"up", a.crossingsUp}};
    Json flags = Json::object();
    for (const LoopFlagName& f : LoopFlagNames) {
        flags[std::string(f.name)] = a.flags.*f.flag;
    }
    j["flags"] = flags;
}

namespace {

Json outputsJson(const std::vector<OutputValue>& values) {
    Json outputs = Json::object();
    for (const OutputValue& o : values) {
        Json entry = Json::object();
        entry["field"] = o.output->field;
        entry["caption"] = o.output->caption;
        entry["text"] = o.text ? Json(*o.text) : Json(nullptr);
        entry["shown"] = o.shown;
        outputs[o.output->name] = std::move(entry);
    }
    return outputs;
}

}  // namespace

Json segmentJson(const SegmentResults& s, bool withM) {
    Json j = {{"segment", s.segment}, {"branch", branchName(s.branch)},
              {"start", s.start},     {"end", s.end},
              {"step", s.step},       {"steps", s.steps},
              {"H_last", s.HLast}};
    if (withM) {
        j["M_end"] = s.MEnd;
    }
    return j;
}

void to_json(Json& j, const RunResults& r) {
    j = Json::object();
    j["parameters"] = parametersJson(r.parameters);
    j["runs"] = r.runs;
    j["seed"] = r.seed ? Json(*r.seed) : Json(nullptr);
    j["disorder"] = disorderOf(r);
    j["N"] = r.N;
    j["steps"] = {{"down", r.steps.down}, {"up", r.steps.up}};
    if (!r.segments.empty()) {
        // A field history: per segment as results.json of a single history gives it.
        Json segments = Json::array();
        for (const SegmentResults& s : r.segments) {
            segments.push_back(segmentJson(s, true));
        }
        j["segments"] = segments;
        return;
    }
    j["outputs"] = outputsJson(r.outputs);
    j["loopAnalysis"] = r.loopAnalysis;
    if (r.aligned) {
        const DynamicsChoice& d = r.aligned->dynamics;
        j["dynamics"] = {{"dynamics", dynamicsName(d)},
                         {"edges", edgesName(d.edges)},
                         {"coupling", couplingName(d.coupling)},
                         {"drive", driveName(d.drive)}};
        j["avalanches"] = r.aligned->avalanches;
    }
    if (!r.cycles.empty()) {
        Json cycles = Json::array();
        for (const CycleResults& c : r.cycles) {
            cycles.push_back({{"cycle", c.cycle},
                              {"steps", {{"down", c.steps.down}, {"up", c.steps.up}}},
                              {"outputs", outputsJson(c.outputs)},
                              {"loopAnalysis", c.loopAnalysis}});
        }
        j["cycles"] = cycles;
    }
}

void to_json(Json& j, const AvalancheHistogram& h) {
    j = {{"count", h.avalanches},
         {"flips", h.flips},
         {"largest", h.largest},
         {"spanning", {{"x", h.spanningX}, {"y", h.spanningY}, {"both", h.spanningBoth}}},
         {"bins", h.bins}};
}

namespace {

// The record up to its loop, which comes last.
Json recordBeforeLoop(const RealizationRecord& r) {
    Json j = Json::object();
    j["index"] = r.index;
    j["baseSeed"] = r.baseSeed;
    Json results = r.results;
    for (auto& [key, value] : results.items()) {
        j[key] = std::move(value);
    }
    return j;
}

// The library's shortest text of a finite double at out, which has room for NumberRoom
// characters; returns its end.
char* shortestDigits(char* out, double x) {
    return nlohmann::detail::to_chars(out, out + NumberRoom, x);
}

// The loop's part of a line as it grows: its characters are written into a buffer of its own,
// which joins the line when it runs short of room and at flush(), so that a number costs no call
// into the string.
class LoopText {
public:
    explicit LoopText(std::string& line) : line_(line) {}
    LoopText(const LoopText&) = delete;
    LoopText& operator=(const LoopText&) = delete;

    // Room for n (at most the buffer's size) more characters, from the place returned; the
    // characters written there count from commit(their end).
    char* room(std::size_t n) {
        if (used_ + n > sizeof buffer_) {
            flush();
        }
        return buffer_ + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(std::string_view s) {
        char* at = room(s.size());
        std::memcpy(at, s.data(), s.size());
        commit(at + s.size());
    }
    void flush() {
        line_.append(buffer_, used_);
        used_ = 0;
    }

private:
    std::string& line_;
    char buffer_[8192];
    std::size_t used_ = 0;
};

// A number as the JSON text of its value gives it: a double by the library's shortest text
// (null where it is not finite), a whole number in decimal. The texts of doubles come from
// texts where it is given.
void appendNumber(LoopText& text, double x, NumberTexts* texts) {
    if (!std::isfinite(x)) {
        text.put("null");
        return;
    }
    // A saturated magnetisation, the commonest value of a loop, without the search for digits.
    if (x == 1.0 || x == -1.0) {
        text.put(x > 0 ? "1.0" : "-1.0");
        return;
    }
    char* at = text.room(NumberRoom);
    text.commit(texts != nullptr ? texts->write(at, x) : shortestDigits(at, x));
}

void appendNumber(LoopText& text, int x, NumberTexts* /*texts*/) {
    char* at = text.room(NumberRoom);
    text.commit(std::to_chars(at, at + NumberRoom, x).ptr);
}

void appendNumber(LoopText& text, const std::optional<double>& x, NumberTexts* texts) {
    if (x) {
        appendNumber(text, *x, texts);
    } else {
        text.put("null");
    }
}

template <typename T>
void appendArray(LoopText& text, std::string_view key, const std::vector<T>& values,
                 NumberTexts* texts) {
    text.put(key);
    text.put('[');
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) {
            text.put(',');
        }
        appendNumber(text, values[k], texts);
    }
    text.put(']');
}

void appendBranch(LoopText& text, const BranchValues& b, NumberTexts* texts) {
    appendArray(text, "{\"M\":", b.M, texts);
    appendArray(text, ",\"M_enhanced\":", b.MEnhanced, texts);
    appendArray(text, ",\"M_normal\":", b.MNormal, texts);
    appendArray(text, ",\"flips\":", b.flips, texts);
    text.put('}');
}

std::string recordLineWith(const RealizationRecord& r, NumberTexts* texts) {
    std::string line = jsonLine(recordBeforeLoop(r));
    line.pop_back();  // the closing brace, which comes after the loop
    LoopText text(line);
    text.put(",\"loop\":{\"down\":");
    appendBranch(text, r.down, texts);
    text.put(",\"up\":");
    appendBranch(text, r.up, texts);
    text.put("}}");
    text.flush();
    return line;
}

}  // namespace

NumberTexts::NumberTexts() : places_(std::size_t{1} << PlaceBits) {}

char* NumberTexts::write(char* out, double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // Fibonacci hashing: the top bits of the product spread values that differ in low bits.
    Place& place = places_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - PlaceBits)];
    if (place.length != 0 && place.bits == bits) {
        // The whole place, whose characters past the text lie within out's room.
        std::memcpy(out, place.text, sizeof place.text);
        return out + place.length;
    }
    char* end = shortestDigits(out, x);
    const auto length = static_cast<std::size_t>(end - out);
    if (length <= sizeof place.text) {
        std::memcpy(place.text, out, length);
        place.bits = bits;
        place.length = static_cast<std::uint8_t>(length);
    }
    return end;
}

void to_json(Json& j, const RealizationRecord& r) {
    j = recordBeforeLoop(r);
    j["loop"] = {{"down", branchJson(r.down)}, {"up", branchJson(r.up)}};
}

std::string recordLine(const RealizationRecord& r) {
    return recordLineWith(r, nullptr);
}

std::string recordLine(const RealizationRecord& r, NumberTexts& texts) {
    return recordLineWith(r, &texts);
}

void to_json(Json& j, const LoopFields& f) {
    j = {{"down", f.down}, {"up", f.up}};
}

void to_json(Json& j, const EnsembleHeader& h) {
    j = {{"header", HeaderMark},
         {"parameters", parametersJson(h.parameters)},
         {"runs", h.runs},
         {"baseSeed", h.baseSeed},
         {"H", h.H}};
    if (!h.history.empty()) {
        Json history = Json::array();
        for (const GivenSegment& s : h.history) {
            history.push_back({s.start, s.end, s.step});
        }
        j["history"] = history;
    }
}

std::vector<GivenSegment> givenSegments(const std::vector<SegmentResults>& segments) {
    std::vector<GivenSegment> given;
    for (const SegmentResults& s : segments) {
        given.push_back({.start = s.start, .end = s.end, .step = s.step});
    }
    return given;
}

void from_json(const Json& j, RealizationRecord& record) {
    const Reader r = Reader(j).object({"index", "baseSeed", "parameters", "runs", "seed",
                                       "disorder", "N", "steps", "outputs", "loopAnalysis",
                                       "dynamics", "avalanches", "cycles", "segments", "loop"});
    record.index = r["index"].whole<std::uint64_t>();
    record.baseSeed = r["baseSeed"].whole<std::uint64_t>();
    RunResults& results = record.results;
    results.parameters = readParameters(r["parameters"]);
    results.runs = r["runs"].whole<int>(1);
    const Reader seed = r["seed"];
    results.seed = seed.isNull() ? std::nullopt : std::optional(seed.whole<std::uint64_t>());
    r["disorder"].is(disorderOf(results));
    results.N = r["N"].whole<int>(1);
    const Reader steps = r["steps"].object({"down", "up"});
    results.steps = {.down = steps["down"].whole<int>(0), .up = steps["up"].whole<int>(0)};
    if (r.has("segments")) {
        // A field history's record: its segments instead of the outputs and loop analysis.
        results.segments = r["segments"].each([](const Reader& x) {
            const Reader s =
                x.object({"segment", "branch", "start", "end", "step", "steps", "H_last", "M_end"});
            const bool down = s["branch"].text() == "down";
            if (!down) {
                s["branch"].is("up");
            }
            return SegmentResults{.segment = s["segment"].whole<int>(1),
                                  .branch = down ? Branch::Descending : Branch::Ascending,
                                  .start = s["start"].number(),
                                  .end = s["end"].number(),
                                  .step = s["step"].number(),
                                  .steps = s["steps"].whole<int>(0),
                                  .HLast = s["H_last"].number(),
                                  .MEnd = s["M_end"].number()};
        });
        if (results.segments.empty()) {
            throw RecordError("\"segments\" is empty");
        }
    } else {
        results.outputs = readOutputs(r["outputs"]);
        results.loopAnalysis = readLoopAnalysis(r["loopAnalysis"]);
    }
    if (r.has("dynamics") || r.has("avalanches")) {
        results.aligned = readAligned(r["dynamics"], r["avalanches"]);
    }
    if (r.has("cycles")) {
        results.cycles = r["cycles"].each([](const Reader& x) {
            const Reader c = x.object({"cycle", "steps", "outputs", "loopAnalysis"});
            const Reader s = c["steps"].object({"down", "up"});
            return CycleResults{
                .cycle = c["cycle"].whole<int>(1),
                .steps = {.down = s["down"].whole<int>(0), .up = s["up"].whole<int>(0)},
                .outputs = readOutputs(c["outputs"]),
                .loopAnalysis = readLoopAnalysis(c["loopAnalysis"])};
        });
    }
    const Reader loop = r["loop"].object({"down", "up"});
    record.down = readBranch(loop["down"]);
    record.up = readBranch(loop["up"]);
}

void from_json(const Json& j, LoopFields& f) {
    f = readFields(Reader(j));
}

void from_json(const Json& j, EnsembleHeader& h) {
    const Reader r = Reader(j).object({"header", "parameters", "runs", "baseSeed", "H", "history"});
    r["header"].is(HeaderMark);
    h.parameters = readParameters(r["parameters"]);
    h.runs = r["runs"].whole<int>(1);
    h.baseSeed = r["baseSeed"].whole<std::uint64_t>();
    h.H = readFields(r["H"]);
    h.history.clear();
    if (r.has("history")) {
        h.history = r["history"].each([](const Reader& x) {
            const std::vector<double> v = x.each([](const Reader& y) { return y.number(); });
            if (v.size() != 3) {
                throw RecordError("a segment of \"history\" is not [start, end, step]");
            }
            return GivenSegment{.start = v[0], .end = v[1], .step = v[2]};
        });
    }
}

std::string jsonLine(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace rfim::cli
