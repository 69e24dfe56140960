// The batch tool end to end: the built rfim-eb run as a user would run it, its files checked
// against each other and against the engine run in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_options.h"
#include "cli/staged_output.h"
#include "form/form_outputs.h"
#include "form/memory_form.h"
#include "hysteresis/sweep_kernel.h"
#include "lattice/cell_map.h"
#include "platform/canvas.h"
#include "platform/number_text.h"
#include "platform/picture_frames.h"
#include "platform/qt/qt_text_renderer.h"
#include "reference/literal_sweep.h"
#include "study/disorder_file.h"
#include "study/ensemble.h"
#include "study/form_options.h"
#include "study/gnuplot_script.h"
#include "study/line_reader.h"
#include "study/loop_analysis.h"
#include "study/loop_recorder.h"
#include "study/memory_need.h"
#include "study/number_format.h"
#include "study/ordered_jobs.h"
#include "study/run_results.h"
#include "study/study_results.h"
#include "tests/support/reference_scenarios.h"
#include "tests/support/tool_process.h"

namespace fs = std::filesystem;
using rfim::cli::Json;

namespace {

using rfim::test::readFile;
using rfim::test::ToolResult;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Small, quick parameters shared by most cases.
const std::vector<std::string> SmallRun = {"--size", "8", "--steps", "40", "--quiet"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class BatchTool : public rfim::test::ToolTest {
protected:
    BatchTool() : ToolTest("rfim-eb-test") {}

    // Runs and expects success.
    void ok(const std::vector<std::string>& args) const {
        const ToolResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Only the named entries are left in the test folder: nothing partial, no staging folders.
    void expectOnly(const std::set<std::string>& names) const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.insert(entry.path().filename().string());
        }
        EXPECT_EQ(found, names);
    }
};

const std::vector<std::string> SingleFiles = {
    "exchange-constants.png", "exchange-energy.png", "hysteresis-loop.png",  "loop.csv",
    "random-fields.png",      "results.json",        "spin-distribution.png"};

std::vector<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return {names.begin(), names.end()};
}

void expectSameFiles(const fs::path& a, const fs::path& b) {
    ASSERT_EQ(filesIn(a), filesIn(b));
    for (const std::string& name : filesIn(a)) {
        EXPECT_TRUE(readFile(a / name) == readFile(b / name)) << name << " differs";
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The blank-separated cells of the table row that starts with first.
std::vector<std::string> summaryRowOf(const std::vector<std::string>& table,
                                      const std::string& first) {
    for (const std::string& line : table) {
        std::istringstream in(line);
        std::vector<std::string> cells;
        for (std::string cell; in >> cell;) {
            cells.push_back(cell);
        }
        if (!cells.empty() && cells.front() == first) {
            return cells;
        }
    }
    return {};
}

std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) {
        out.push_back(f);
    }
    if (!line.empty() && line.back() == ',') {
        out.emplace_back();
    }
    return out;
}

Json readJson(const fs::path& path) {
    return Json::parse(readFile(path));
}

// The options that give the batch tool a scenario's texts and seed.
std::vector<std::string> scenarioArgs(const rfim::ReferenceScenario& sc) {
    std::vector<std::string> args;
    for (const rfim::cli::FormOption& f : rfim::cli::FormOptions) {
        args.push_back(f.option());
        args.push_back(sc.texts.*f.text);
    }
    return with(args, {"--seed", std::to_string(sc.seed), "--quiet"});
}

TEST_F(BatchTool, SeededRunsReproduceEveryFile) {
    ok(with(SmallRun, {"--seed", "7", "--out", at("a")}));
    ok(with(SmallRun, {"--seed", "7", "--out", at("b")}));
    EXPECT_EQ(filesIn(at("a")), SingleFiles);
    expectSameFiles(at("a"), at("b"));

    const Json results = readJson(at("a") / "results.json");
    EXPECT_EQ(results["seed"].get<std::uint64_t>(), 7u);
    EXPECT_EQ(results["parameters"]["size"], "8");
    EXPECT_EQ(results["parameters"]["h-min"], "-3");
    EXPECT_EQ(results["N"], 8);

    // A seed taken from the clock is written, and reproduces the run.
    ok(with(SmallRun, {"--out", at("clock")}));
    const auto clockSeed = readJson(at("clock") / "results.json")["seed"].get<std::uint64_t>();
    ok(with(SmallRun, {"--seed", std::to_string(clockSeed), "--out", at("again")}));
    expectSameFiles(at("clock"), at("again"));
}

// A single run's folder against the engine's form after the same actions: the loop, the
// outputs and the pictures, composed over the shapes under them.
void expectFolderShowsEngine(const fs::path& out, const rfim::MemoryForm& engine,
                             const rfim::cli::LoopRecorder& loop) {
    const Json results = readJson(out / "results.json");
    EXPECT_EQ(results["steps"]["down"], loop.steps(rfim::Branch::Descending));
    EXPECT_EQ(results["steps"]["up"], loop.steps(rfim::Branch::Ascending));
    EXPECT_EQ(readFile(out / "loop.csv"), rfim::cli::loopCsv(loop));

    for (const rfim::FormOutput& o : rfim::FormOutputs) {
        const rfim::MemoryOutput& output = o.of(engine);
        const Json& entry = results["outputs"][o.name];
        EXPECT_EQ(entry["field"], o.field) << o.name;
        // Run empties the shifts and the coercivity first: an empty text is no value.
        if (output.assignments() > 0 && !output.text().empty()) {
            EXPECT_EQ(entry["text"], output.text()) << o.name;
        } else {
            EXPECT_TRUE(entry["text"].is_null()) << o.name;
        }
        EXPECT_EQ(entry["shown"], output.shown()) << o.name;
        // The Run's number is the field's text read back: what the statistics took from it.
        if (o.measured != nullptr) {
            const rfim::Measured& m = loop.measured().*o.measured;
            EXPECT_EQ(m.found, !entry["text"].is_null()) << o.name;
            if (m.found) {
                EXPECT_EQ(rfim::floatTextValue(m.value),
                          rfim::cli::parseFiniteDouble(entry["text"].get<std::string>()))
                    << o.name;
            }
        }
    }
    EXPECT_EQ(results["N"], loop.measured().n);

    // In the order of the engine's pictures: Image1 to Image5.
    const char* files[] = {"exchange-constants.png", "random-fields.png", "exchange-energy.png",
                           "spin-distribution.png", "hysteresis-loop.png"};
    for (std::size_t k = 0; k < std::size(files); ++k) {
        const rfim::FormPicture p = engine.pictures()[k];
        const QImage image(QString::fromStdString((out / files[k]).string()));
        ASSERT_EQ(image.width(), rfim::Canvas::Width) << files[k];
        ASSERT_EQ(image.height(), rfim::Canvas::Height) << files[k];
        const auto expected = rfim::composeOverShape(*p.canvas, p.frame.brush, p.frame.pen);
        int differing = 0;
        for (int y = 0; y < rfim::Canvas::Height; ++y) {
            for (int x = 0; x < rfim::Canvas::Width; ++x) {
                const auto want = expected[static_cast<std::size_t>(y * rfim::Canvas::Width + x)];
                if ((image.pixel(x, y) | 0xFF000000u) != want) {
                    ++differing;
                }
            }
        }
        EXPECT_EQ(differing, 0) << files[k];
    }
    // The loop picture carries its axis labels: pixels the engine's text calls painted.
    EXPECT_FALSE(engine.Image5.textCalls().empty());
}

// Each scenario through the tool and through the engine in process: the same parameters,
// loop, outputs and pictures.
TEST_F(BatchTool, ReferenceScenariosGiveWhatTheEngineGives) {
    rfim::QtTextRenderer renderer;
    for (const rfim::ReferenceScenario& sc : rfim::ReferenceScenarios) {
        SCOPED_TRACE(sc.name);
        const fs::path out = at(sc.name);
        ok(with(scenarioArgs(sc), {"--out", out}));
        auto engine = std::make_unique<rfim::MemoryForm>(sc.texts);
        engine->setTextRenderer(&renderer);
        rfim::cli::LoopRecorder loop;
        engine->pressAll(sc.seed, &loop);

        const Json results = readJson(out / "results.json");
        for (const rfim::cli::FormOption& f : rfim::cli::FormOptions) {
            EXPECT_EQ(results["parameters"][f.name], sc.texts.*f.text) << f.name;
        }
        EXPECT_EQ(results["seed"].get<std::uint64_t>(), sc.seed);
        EXPECT_EQ(results["N"], std::stoi(sc.texts.Edit5));
        expectFolderShowsEngine(out, *engine, loop);
    }
}

// Beyond the window's 300: a 301 x 301 disorder file through the tool, on planes of 301 a
// side, against the literal sweep of the same disorder in process. The fields hold every spin
// up but at a few sites, which flip near H = 0: the corners, the first and last rows and
// columns (whose exchange fields the last column copies), two neighbours whose flips feed each
// other, and one inside the 70 x 70 sites the maps show, next to an enhanced site.
TEST_F(BatchTool, LatticesBeyondTheWindowsRunAsTheLiteralSweep) {
    constexpr int n = 301;
    const auto sites = static_cast<std::size_t>(n * n);
    rfim::DisorderData disorder{n, std::vector<double>(sites, 1.0), std::vector<double>(sites, 8)};
    struct Site {
        int i;
        int j;
        double J;
        double h;
    };
    const Site special[] = {{1, 1, 1, -2.5},     {1, n, 1, -2.3},     {n, 1, 1, -2.4},
                            {n, n, 1, -2.2},     {150, 1, 1, -3.4},   {n, 150, 1, -3.3},
                            {2, n - 1, 1, -4.3}, {150, 150, 1, -4.2}, {150, 151, 1, -2.9},
                            {5, 5, 1, -13.1},    {5, 6, 10, 8}};
    for (const Site& s : special) {
        const auto k = static_cast<std::size_t>((s.i - 1) * n + (s.j - 1));
        disorder.J[k] = s.J;
        disorder.h[k] = s.h;
    }
    std::string text = "i,j,J,h\n";
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            const auto k = static_cast<std::size_t>((i - 1) * n + (j - 1));
            text += std::to_string(i) + ',' + std::to_string(j) + ',' +
                    rfim::cli::shortestText(disorder.J[k]) + ',' +
                    rfim::cli::shortestText(disorder.h[k]) + '\n';
        }
    }
    writeFile(at("d.csv"), text);
    ok({"--disorder-in", at("d.csv").string(), "--quiet", "--out", at("out").string()});

    rfim::QtTextRenderer renderer;
    auto engine =
        std::make_unique<rfim::MemoryForm>(rfim::FormTexts{.Edit5 = std::to_string(n)},
                                           rfim::cli::LargestLattice, rfim::PlaneSizing::ToLattice);
    engine->setTextRenderer(&renderer);
    rfim::InstallDisorder(engine->state, disorder, engine->lee, engine->qrf);
    rfim::cli::LoopRecorder loop;
    rfim::RunHysteresisWith(rfim::literal::PassOnFlipKernel, engine->state, engine->run, &loop);
    EXPECT_EQ(engine->state.Spin.side(), n);
    int flips = 0;
    for (const rfim::cli::LoopPoint& p : loop.points()) {
        flips += p.flips;
    }
    EXPECT_GE(flips, 2 * 10);  // every special site but the enhanced one, down and up

    EXPECT_EQ(readJson(at("out") / "results.json")["N"], n);
    expectFolderShowsEngine(at("out"), *engine, loop);
}

TEST_F(BatchTool, LoopCsvRowsFollowTheSweep) {
    ok(with(SmallRun, {"--seed", "11", "--dilution", "0.3", "--out", at("a")}));
    const auto rows = lines(readFile(at("a") / "loop.csv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "branch,step,H,M,flips,M_enhanced,M_normal");
    const Json results = readJson(at("a") / "results.json");
    const int down = results["steps"]["down"];
    const int up = results["steps"]["up"];
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(1 + down + up));
    for (int k = 1; k < static_cast<int>(rows.size()); ++k) {
        const auto f = csvFields(rows[static_cast<std::size_t>(k)]);
        ASSERT_EQ(f.size(), 7u) << rows[static_cast<std::size_t>(k)];
        const bool isDown = k <= down;
        EXPECT_EQ(f[0], isDown ? "down" : "up");
        EXPECT_EQ(f[1], std::to_string(isDown ? k : k - down));
        // M is the site-weighted mean of the two classes.
        const double M = *rfim::cli::parseFiniteDouble(f[3]);
        const auto enhanced = rfim::cli::parseFiniteDouble(f[5]);
        const auto normal = rfim::cli::parseFiniteDouble(f[6]);
        ASSERT_TRUE(enhanced && normal);
        EXPECT_GE(M, std::min(*enhanced, *normal));
        EXPECT_LE(M, std::max(*enhanced, *normal));
    }
    // The first two sweeps flip nothing; the loop ends saturated up.
    EXPECT_EQ(csvFields(rows[1])[4], "0");
    EXPECT_EQ(csvFields(rows[2])[4], "0");
    EXPECT_EQ(csvFields(rows[1])[2], "3");
    EXPECT_EQ(csvFields(rows[static_cast<std::size_t>(down + 1)])[2], "-3");

    // Without an enhanced site the class column stays empty.
    ok(with(SmallRun, {"--seed", "11", "--dilution", "0", "--out", at("b")}));
    const auto plain = lines(readFile(at("b") / "loop.csv"));
    EXPECT_EQ(csvFields(plain[1])[5], "");
    EXPECT_EQ(csvFields(plain[1])[6], csvFields(plain[1])[3]);
}

TEST_F(BatchTool, DisorderFileRepeatsTheRunAndItsPictures) {
    ok(with(SmallRun, {"--seed", "3", "--dilution", "0.2", "--sd", "1.5", "--disorder-out",
                       at("d.csv"), "--out", at("a")}));
    const auto rows = lines(readFile(at("d.csv")));
    ASSERT_EQ(rows.size(), 1u + 64u);
    EXPECT_EQ(rows[0], "i,j,J,h");
    EXPECT_EQ(rows[1].rfind("1,1,", 0), 0u);
    EXPECT_EQ(rows[64].rfind("8,8,", 0), 0u);

    ok({"--disorder-in", at("d.csv").string(), "--sd", "1.5", "--steps", "40", "--quiet", "--out",
        at("b")});
    EXPECT_EQ(readFile(at("a") / "loop.csv"), readFile(at("b") / "loop.csv"));
    const Json a = readJson(at("a") / "results.json");
    const Json b = readJson(at("b") / "results.json");
    EXPECT_EQ(b["disorder"], "file");
    EXPECT_TRUE(b["seed"].is_null());
    EXPECT_EQ(b["N"], 8);
    EXPECT_EQ(a["outputs"], b["outputs"]);
    EXPECT_NE(b["outputs"]["surfaceRatio"]["text"], "0");
    // The disorder maps are painted from the file as the actions painted them.
    for (const std::string& name : SingleFiles) {
        if (name.ends_with(".png")) {
            EXPECT_TRUE(readFile(at("a") / name) == readFile(at("b") / name)) << name;
        }
    }

    // Written back out, the disorder is the same file.
    ok({"--disorder-in", at("d.csv").string(), "--quiet", "--disorder-out", at("e.csv").string(),
        "--out", at("c")});
    EXPECT_EQ(readFile(at("d.csv")), readFile(at("e.csv")));
}

// The number of an output field's text, without the text: the same double, sign of zero
// included, or nothing where the text reads as none, at the ends of the range and of the digits.
TEST(OutputValue, IsTheNumberTheFieldsTextGives) {
    const rfim::Extended values[] = {0.0L,
                                     -0.0L,
                                     1.0L,
                                     -0.1L,
                                     2.0L / 3,
                                     -1.0L / 3,
                                     120.0L - 0x1p-57L,
                                     0.5L + 0x1p-60L,
                                     0.0001L,
                                     0.000099999999999999995L,
                                     999999999999999.5L,
                                     1e15L,
                                     1.7976931348623157e308L,
                                     1.79769313486231e308L,
                                     1.797693134862316e308L,
                                     1.8e308L,
                                     -1e4000L,
                                     2.2250738585072014e-308L,
                                     4.9406564584124654e-324L,
                                     2e-324L,
                                     1e-330L,
                                     std::numeric_limits<rfim::Extended>::max(),
                                     std::numeric_limits<rfim::Extended>::denorm_min(),
                                     std::numeric_limits<rfim::Extended>::infinity(),
                                     -std::numeric_limits<rfim::Extended>::infinity(),
                                     std::numeric_limits<rfim::Extended>::quiet_NaN()};
    for (const rfim::Extended x : values) {
        const std::string text = rfim::floatToText(x);
        SCOPED_TRACE(text);
        const std::optional<double> typed = rfim::floatTextValue(x);
        const std::optional<double> read = rfim::cli::parseFiniteDouble(text);
        ASSERT_EQ(typed.has_value(), read.has_value());
        if (typed) {
            EXPECT_EQ(std::memcmp(&*typed, &*read, sizeof(double)), 0) << *typed << " " << *read;
        }
    }
}

// The colour of the cell of site (i, j) in a picture written over its shape: the centre pixel
// of a cell lies under no other cell.
rfim::Color cellColor(const QImage& image, int i, int j) {
    return image.pixel(rfim::cellCentre(i), rfim::cellCentre(j)) & 0xFFFFFFu;
}

TEST_F(BatchTool, HandMadeDisorderGivesItsMapsAndRatio) {
    // J = 1 except a strong site at (2, 3) and a weak one at (4, 4); the fields cycle through
    // one value per colour class of SD 1 and two on bounds.
    const double fields[] = {-3.5, -2.5, -1.5, -0.5, 0.5, 1.5, 2.5, 3.5, 0, -2};
    std::string text = "i,j,J,h\n";
    for (int k = 0; k < 25; ++k) {
        const int i = k / 5 + 1;
        const int j = k % 5 + 1;
        const char* J = (i == 2 && j == 3) ? "10" : (i == 4 && j == 4) ? "0.5" : "1";
        text += std::to_string(i) + ',' + std::to_string(j) + ',' + J + ',' +
                rfim::cli::shortestText(fields[k % 10]) + '\n';
    }
    writeFile(at("d.csv"), text);

    using rfim::clAqua, rfim::clBlack, rfim::clBlue, rfim::clFuchsia, rfim::clGreen, rfim::clLime,
        rfim::clPurple, rfim::clRed, rfim::clWhite, rfim::clYellow;
    const rfim::Color none = rfim::Shape2Frame.brush;  // the shape shows through
    struct Case {
        std::vector<std::string> sd;
        rfim::Color colors[10];
    };
    const Case cases[] = {
        {{"--sd", "1"},
         {clRed, clYellow, clLime, clGreen, clAqua, clBlue, clFuchsia, clPurple, none, none}},
        {{}, {clLime, clLime, clGreen, clGreen, clAqua, clAqua, clBlue, clBlue, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sd.empty() ? "default SD" : "SD 1");
        fs::remove_all(at("out"));
        ok(with(
            {"--disorder-in", at("d.csv").string(), "--steps", "10", "--quiet", "--out", at("out")},
            c.sd));
        const Json results = readJson(at("out") / "results.json");
        EXPECT_EQ(results["outputs"]["surfaceRatio"]["text"], "0.08");
        EXPECT_EQ(results["outputs"]["surfaceRatio"]["shown"], "0.08 ");

        auto picture = [&](const char* name) {
            return QImage(QString::fromStdString((at("out") / name).string()));
        };
        const QImage constants = picture("exchange-constants.png");
        const QImage energy = picture("exchange-energy.png");
        const QImage randomFields = picture("random-fields.png");
        // Energies above 4: the four neighbours of the strong site; next to the weak site the
        // sums fall below 4, and the strong site itself sums to exactly 4.
        const std::set<std::pair<int, int>> highEnergy = {{1, 3}, {2, 2}, {2, 4}, {3, 3}};
        for (int k = 0; k < 25; ++k) {
            const int i = k / 5 + 1;
            const int j = k % 5 + 1;
            SCOPED_TRACE(testing::Message() << "site (" << i << ", " << j << ")");
            const bool enhanced = (i == 2 && j == 3) || (i == 4 && j == 4);
            EXPECT_EQ(cellColor(constants, i, j), enhanced ? clBlack : clWhite);
            EXPECT_EQ(cellColor(energy, i, j), highEnergy.contains({i, j}) ? clBlack : clWhite);
            EXPECT_EQ(cellColor(randomFields, i, j), c.colors[k % 10]);
        }
    }

    const ToolResult bad =
        run({"--disorder-in", at("d.csv").string(), "--sd", "x", "--quiet", "--out", at("bad")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "--sd: 'x' is not a valid floating point value.\n");
    EXPECT_FALSE(fs::exists(at("bad")));
}

// Loops off centre and loops without sign changes, from uniform random fields: every Run
// starts afresh, so more Runs give the same outputs as one, and a measurement the loop does not
// give is null.
TEST_F(BatchTool, RepeatedRunsGiveTheOutputsOfOne) {
    struct Case {
        const char* name;
        int n;
        const char* h;
        std::vector<std::string> sweep;
        std::optional<double> shift, coercivity;  // nothing: null
    };
    const Case cases[] = {
        // M changes sign between H = 1.7 and 1.6 down and between 8.3 and 8.4 up.
        {"a loop wholly at positive fields",
         20,
         "-5",
         {"--h-init", "10", "--h-min", "-10", "--steps", "400"},
         5,
         6.7},
        {"no sign change", 3, "100", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "i,j,J,h\n";
        for (int i = 1; i <= c.n; ++i) {
            for (int j = 1; j <= c.n; ++j) {
                text += std::to_string(i) + ',' + std::to_string(j) + ",1," + c.h + '\n';
            }
        }
        writeFile(at("d.csv"), text);
        std::vector<Json> outputs;
        for (const char* runs : {"1", "3"}) {
            const fs::path out = at(std::string(c.name) + runs);
            ok(with(
                with({"--disorder-in", at("d.csv").string(), "--runs", runs, "--quiet"}, c.sweep),
                {"--out", out}));
            outputs.push_back(readJson(out / "results.json")["outputs"]);
        }
        EXPECT_EQ(outputs[0], outputs[1]);
        const std::pair<const char*, std::optional<double>> measured[] = {
            {"exchangeBiasShift", c.shift}, {"coercivity", c.coercivity}};
        for (const auto& [name, value] : measured) {
            const Json& entry = outputs[1][name];
            if (value) {
                EXPECT_NEAR(std::stod(entry["text"].get<std::string>()), *value, 1e-12) << name;
            } else {
                EXPECT_TRUE(entry["text"].is_null()) << name;
                EXPECT_EQ(entry["shown"], "     ") << name;
            }
        }
        EXPECT_EQ(outputs[1]["verticalShift"]["text"], c.shift ? "0" : "1");
    }
}

bool haveGnuplot() {
    return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

std::vector<std::string> ensembleFiles() {
    std::vector<std::string> files{"ensemble.csv", "mean-loop.gp"};
    if (haveGnuplot()) {
        files.insert(files.end(), {"mean-loop.png", "mean-loop.svg"});
    }
    files.insert(files.end(), {"realizations.jsonl", "results.json", "summary.csv"});
    return files;
}

TEST_F(BatchTool, EnsembleOfOneIsASingleRun) {
    ok(with(SmallRun, {"--seed", "21", "--realizations", "1", "--out", at("e")}));
    EXPECT_EQ(filesIn(at("e")), ensembleFiles());
    const auto records = lines(readFile(at("e") / "realizations.jsonl"));
    ASSERT_EQ(records.size(), 2u);
    const Json header = Json::parse(records[0]);
    const Json record = Json::parse(records[1]);
    EXPECT_EQ(header["header"], "ensemble");
    EXPECT_EQ(header["baseSeed"], 21);
    EXPECT_EQ(record["index"], 0);
    EXPECT_EQ(record["baseSeed"], 21);
    const auto seed = record["seed"].get<std::uint64_t>();
    EXPECT_EQ(seed, rfim::cli::realizationSeed(21, 0));

    ok(with(SmallRun, {"--seed", std::to_string(seed), "--out", at("s")}));
    const Json single = readJson(at("s") / "results.json");
    for (const char* key :
         {"parameters", "runs", "seed", "N", "steps", "outputs", "loopAnalysis"}) {
        EXPECT_EQ(record[key], single[key]) << key;
    }
    EXPECT_EQ(header["parameters"], single["parameters"]);
    const auto loop = lines(readFile(at("s") / "loop.csv"));
    const auto stats = lines(readFile(at("e") / "ensemble.csv"));
    EXPECT_EQ(stats.front(),
              "branch,step,H,count,mean_M,sd_M,mean_M_enhanced,sd_M_enhanced,mean_M_normal,"
              "sd_M_normal,mean_flips,sd_flips");
    ASSERT_EQ(stats.size(), loop.size());
    for (std::size_t k = 1; k < loop.size(); ++k) {
        const auto l = csvFields(loop[k]);
        const auto s = csvFields(stats[k]);
        // branch, step, H; one realisation; its values as the means; no spread from one value.
        EXPECT_EQ(s, (std::vector<std::string>{l[0], l[1], l[2], "1", l[3], "", l[5], "", l[6], "",
                                               l[4], ""}));
        const std::string& branch = l[0];
        const std::size_t step = std::stoul(l[1]) - 1;
        EXPECT_EQ(header["H"][branch][step].get<double>(), *rfim::cli::parseFiniteDouble(l[2]));
        EXPECT_EQ(record["loop"][branch]["M"][step].get<double>(),
                  *rfim::cli::parseFiniteDouble(l[3]));
    }
}

TEST_F(BatchTool, MergedHalvesEqualTheWhole) {
    const auto base = with(SmallRun, {"--seed", "99", "--sd", "1"});
    ok(with(base, {"--realizations", "4", "--threads", "2", "--out", at("whole")}));
    ok(with(base, {"--realizations", "2", "--threads", "1", "--out", at("h1")}));
    ok(with(base, {"--realizations", "2", "--first-realization", "2", "--out", at("h2")}));
    ok({"merge", at("h2").string(), at("h1").string(), "--out", at("merged").string()});
    expectSameFiles(at("whole"), at("merged"));

    const Json summary = readJson(at("whole") / "results.json");
    EXPECT_EQ(summary["realizations"], 4);
    EXPECT_EQ(summary["indexRanges"], Json::parse("[[0,3]]"));
    // Statistics over four different realisations: a spread somewhere on the loop.
    bool spread = false;
    for (const std::string& row : lines(readFile(at("whole") / "ensemble.csv"))) {
        const auto f = csvFields(row);
        if (f[3] == "4" && !f[5].empty() && *rfim::cli::parseFiniteDouble(f[5]) > 0) {
            spread = true;
        }
    }
    EXPECT_TRUE(spread);

    // Refusals leave no output folder.
    ok(with(SmallRun, {"--seed", "99", "--sd", "3", "--realizations", "2", "--first-realization",
                       "2", "--out", at("other")}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"merge", at("h1"), at("whole"), "--out", at("m")}, "realisation 0 is in both"},
        {{"merge", at("h1"), at("other"), "--out", at("m")}, "other parameters"},
        {{"merge", at("h1"), at("nowhere"), "--out", at("m")}, "holds no realizations.jsonl"},
    };
    for (const Case& c : cases) {
        const ToolResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("m")));
    }
    expectOnly({"whole", "h1", "h2", "merged", "other"});
}

// A record of a few thousand steps is longer than the buffer a file is first read through: the
// second pass of the statistics and merge read it whole, and the halves still make the whole.
TEST_F(BatchTool, RecordsLongerThanTheReadBufferAreReadBackWhole) {
    const std::vector<std::string> base = {"--size", "4", "--steps", "3000",
                                           "--seed", "5", "--quiet", "--no-pictures"};
    ok(with(base, {"--realizations", "3", "--threads", "2", "--out", at("whole")}));
    ASSERT_GT(lines(readFile(at("whole") / "realizations.jsonl")).at(1).size(),
              std::size_t{1} << 16);
    ok(with(base, {"--realizations", "1", "--out", at("h1")}));
    ok(with(base, {"--realizations", "2", "--first-realization", "1", "--out", at("h2")}));
    ok({"merge", at("h1"), at("h2"), "--out", at("merged")});
    for (const char* name : {"realizations.jsonl", "ensemble.csv", "summary.csv", "results.json"}) {
        EXPECT_TRUE(readFile(at("whole") / name) == readFile(at("merged") / name)) << name;
    }
    const Json steps = readJson(at("whole") / "results.json")["steps"];
    EXPECT_EQ(lines(readFile(at("whole") / "ensemble.csv")).size(),
              1 + steps["down"].get<std::size_t>() + steps["up"].get<std::size_t>());
}

TEST(LineReader, LinesOfAnyLengthWithinTheBoundComeBackWhole) {
    const std::size_t lengths[] = {0, 1, 65535, 65536, 65537, 200000, 3};
    std::string text;
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
        text += std::string(lengths[k], static_cast<char>('a' + k)) + '\n';
    }
    const std::string path = ::testing::TempDir() + "line-reader-lines.txt";
    writeFile(path, text);
    for (const std::size_t maxLine : {std::size_t{200000}, SIZE_MAX}) {
        rfim::cli::LineReader in(path, maxLine, UINT64_MAX);
        std::string line;
        for (std::size_t k = 0; k < std::size(lengths); ++k) {
            ASSERT_TRUE(in.next(line)) << "line " << k + 1 << " of bound " << maxLine;
            EXPECT_EQ(line, std::string(lengths[k], static_cast<char>('a' + k)));
        }
        EXPECT_FALSE(in.next(line));
    }
    // One byte over the bound is refused, naming the line.
    rfim::cli::LineReader in(path, 199999, UINT64_MAX);
    std::string line;
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(in.next(line));
    }
    try {
        in.next(line);
        ADD_FAILURE() << "a line over the bound was read";
    } catch (const rfim::cli::ReadError& e) {
        EXPECT_NE(std::string(e.what()).find("line 6: longer than 199999 bytes"), std::string::npos)
            << e.what();
    }
    std::filesystem::remove(path);
}

// Four hand-made realisations of two steps per branch, whose statistics are worked out by hand.
std::string fixtureRealizations() {
    const std::string parameters =
        R"("parameters":{"size":"2","dilution":"0.04","enhancement":"10","sd":"2","h-init":"1",)"
        R"("h-min":"-1","steps":"4"},"runs":1,"baseSeed":7)";
    std::string text = R"({"header":"ensemble",)" + parameters +
                       R"(,"H":{"down":[1.0,-1.0],"up":[-1.0,1.0]}})" + "\n";
    const char* outputs[] = {R"("-0.5")", R"("0.25")", "null", R"("NAN")"};
    const char* coercivity[] = {R"("1")", R"("1")", R"("1")", R"("7")"};
    const char* centre[] = {"0.5", "-0.5", "null", "1"};
    const char* open[] = {"true", "true", "false", "true"};
    const char* flips[] = {"0", "0", "0", "6"};
    for (int k = 0; k < 4; ++k) {
        // Each realisation's seed is that of its index under the base seed.
        text += R"({"index":)" + std::to_string(k) + "," + parameters + R"(,"seed":)" +
                std::to_string(rfim::cli::realizationSeed(7, static_cast<std::uint64_t>(k))) +
                R"(,"disorder":"drawn","N":2,"steps":{"down":2,"up":2},"outputs":{)"
                R"("exchangeBiasShift":{"field":"MaskEdit3","text":)" +
                outputs[k] + R"(,"shown":""},"coercivity":{"field":"MaskEdit4","text":)" +
                coercivity[k] + R"(,"shown":""}},"loopAnalysis":{"loop.centre":)" + centre[k] +
                R"(,"crossings":{"down":[],"up":[]},"flags":{"noCrossingDown":false,)"
                R"("noCrossingUp":false,"zeroAtCrossing":false,"crossingAtTurn":false,)"
                R"("loopOpen":)" +
                open[k] + R"(,"bottomNotSaturated":false}},"loop":{)" +
                R"("down":{"M":[1.0,-1.0],"M_enhanced":[null,null],"M_normal":[1.0,-1.0],)" +
                R"("flips":[)" + flips[k] + R"(,4]},)" +
                R"("up":{"M":[-1.0,1.0],"M_enhanced":[null,null],"M_normal":[-1.0,1.0],)" +
                R"("flips":[0,4]}}})" + "\n";
    }
    return text;
}

TEST_F(BatchTool, EnsembleStatisticsAreRecomputedFromTheRealisations) {
    fs::create_directory(at("fixture"));
    writeFile(at("fixture") / "realizations.jsonl", fixtureRealizations());
    ok({"merge", at("fixture").string(), "--out", at("m").string()});

    // Null and non-numeric texts and values the records lack count as undefined; every figure
    // is the double nearest the exact one.
    EXPECT_EQ(readFile(at("m") / "summary.csv"),
              "name,count,mean,sd,se\n"
              "exchangeBiasShift,2,-0.125,0.5303300858899106,0.375\n"
              "coercivity,4,2.5,3,1.5\n"
              "loop.crossingDown,0,,,\nloop.crossingUp,0,,,\n"
              "loop.centre,3,0.3333333333333333,0.7637626158259734,0.44095855184409843\n"
              "loop.halfWidth,0,,,\nloop.remanenceDown,0,,,\nloop.remanenceUp,0,,,\n"
              "loop.bottomM,0,,,\nloop.topM,0,,,\nloop.area,0,,,\n"
              "noCrossingDown,0,,,\nnoCrossingUp,0,,,\nzeroAtCrossing,0,,,\n"
              "crossingAtTurn,0,,,\nloopOpen,3,,,\nbottomNotSaturated,0,,,\n");
    const Json statistics = readJson(at("m") / "results.json")["statistics"];
    EXPECT_EQ(statistics["measurements"]["coercivity"],
              Json::parse(R"({"count":4,"mean":2.5,"sd":3.0,"se":1.5})"));
    EXPECT_EQ(statistics["measurements"]["exchangeBiasShift"]["count"], 2);
    EXPECT_EQ(statistics["flags"]["loopOpen"], Json::parse(R"({"kind":"information","count":3})"));
    EXPECT_EQ(statistics["flags"]["zeroAtCrossing"]["kind"], "validity");
    EXPECT_EQ(lines(readFile(at("m") / "ensemble.csv")),
              (std::vector<std::string>{
                  "branch,step,H,count,mean_M,sd_M,mean_M_enhanced,sd_M_enhanced,mean_M_normal,"
                  "sd_M_normal,mean_flips,sd_flips",
                  "down,1,1,4,1,0,,,1,0,1.5,3", "down,2,-1,4,-1,0,,,-1,0,4,0",
                  "up,1,-1,4,-1,0,,,-1,0,0,0", "up,2,1,4,1,0,,,1,0,4,0"}));
    // The merged folder's realisations are the fixture's, written as the tool writes them.
    ok({"merge", at("m").string(), "--out", at("again").string()});
    EXPECT_EQ(readFile(at("again") / "realizations.jsonl"),
              readFile(at("m") / "realizations.jsonl"));

    // A record whose steps do not match the header, or a file without the header, is refused.
    struct Case {
        std::string from;
        std::string to;
        std::string message;
    };
    const Case cases[] = {
        {R"("flips":[0,4]}}})", R"("flips":[0]}}})", "line 2: not a realisation record"},
        {R"({"header":"ensemble",)", R"({"header":"other",)", "line 1: not the header"},
        {R"("baseSeed":7)", R"("baseSeed":8)", "line 2: not a realisation record"},
    };
    for (const Case& c : cases) {
        std::string text = fixtureRealizations();
        text.replace(text.find(c.from), c.from.size(), c.to);
        fs::create_directories(at("bad"));
        writeFile(at("bad") / "realizations.jsonl", text);
        const ToolResult r = run({"merge", at("bad").string(), "--out", at("x").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("x")));
    }
}

TEST_F(BatchTool, ScanPointsAreTheEnsemblesTheirTextsGive) {
    const auto base = with(SmallRun, {"--realizations", "3", "--threads", "2", "--seed", "5"});
    ok(with(with({"scan"}, base), {"--sd", "0.5:1:0.5", "--out", at("scan")}));
    ok(with(base, {"--sd", "0.5", "--out", at("e1")}));
    ok(with(base, {"--sd", "1", "--out", at("e2")}));
    std::vector<std::string> pointFiles = ensembleFiles();
    // Only the script: the points are not drawn.
    std::erase(pointFiles, "mean-loop.png");
    std::erase(pointFiles, "mean-loop.svg");
    const auto scanCsv = lines(readFile(at("scan") / "scan.csv"));
    ASSERT_EQ(scanCsv.size(), 3u);
    int row = 1;
    for (const char* e : {"e1", "e2"}) {
        SCOPED_TRACE(e);
        const fs::path point = at("scan") / "points" / std::to_string(row);
        EXPECT_EQ(filesIn(point), pointFiles);
        for (const std::string& name : pointFiles) {
            EXPECT_TRUE(readFile(point / name) == readFile(at(e) / name)) << name << " differs";
        }
        // The row: point, the parameters, seed and realisations, then the summary's figures.
        std::string expected =
            std::to_string(row) + ",8," + "0.04,10," + (row == 1 ? "0.5" : "1") + ",3,-3,40,5,3";
        const auto summary = lines(readFile(at(e) / "summary.csv"));
        for (std::size_t k = 1; k < summary.size(); ++k) {
            const auto f = csvFields(summary[k]);
            const bool flag = std::any_of(std::begin(rfim::cli::LoopFlagNames),
                                          std::end(rfim::cli::LoopFlagNames),
                                          [&](const auto& name) { return name.name == f[0]; });
            expected += "," + f[1] + (flag ? "" : "," + f[2] + "," + f[3] + "," + f[4]);
        }
        EXPECT_EQ(scanCsv[row], expected);
        ++row;
    }
    EXPECT_EQ(csvFields(scanCsv[0])[0], "point");
    EXPECT_EQ(csvFields(scanCsv[0])[4], "sd");
    for (const char* headline :
         {"exchangeBiasShift", "coercivity", "verticalShift", "loop.centre", "loop.halfWidth"}) {
        EXPECT_TRUE(fs::exists(at("scan") / (std::string(headline) + ".gp"))) << headline;
        EXPECT_EQ(fs::exists(at("scan") / (std::string(headline) + ".png")), haveGnuplot());
    }

    // Independent seeds: the second point is the ensemble of its own base seed.
    ok(with(with({"scan"}, base), {"--sd", "0.5,1", "--independent-seeds", "--out", at("ind")}));
    const std::uint64_t seed = rfim::cli::realizationSeed(5, 1);
    ok(with(SmallRun, {"--realizations", "3", "--sd", "1", "--seed", std::to_string(seed), "--out",
                       at("e3")}));
    EXPECT_EQ(readFile(at("ind") / "points" / "2" / "realizations.jsonl"),
              readFile(at("e3") / "realizations.jsonl"));
}

// The lines of a gnuplot script that start with the given command, such as "set xlabel".
std::vector<std::string> scriptLines(const std::string& script, const std::string& command) {
    std::vector<std::string> found;
    for (const std::string& line : lines(script)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, command.size(), command) == 0) {
            found.push_back(line.substr(start));
        }
    }
    return found;
}

// A scan whose second point has a mean over 3 of its 4 realisations and whose third has no
// E-B shift at all: the pictures say so, and so do the warnings and the printed table.
TEST_F(BatchTool, ScanAndEnsemblePicturesShowUnitsCountsAndTheirKeyInside) {
    const std::vector<std::string> scan = {
        "scan",           "--size", "12",     "--steps", "40",        "--dilution", "0.1,0.16,0.3",
        "--realizations", "4",      "--seed", "3",       "--threads", "1"};
    const ToolResult r = run(with(scan, {"--out", at("scan")}));
    ASSERT_EQ(r.status, 0) << r.err;
    ok(with(SmallRun, {"--realizations", "3", "--seed", "2", "--out", at("e")}));
    // One line per picture whose means rest on fewer realisations: the four values of the
    // crossings, not the vertical shift, which every loop gives.
    for (const rfim::cli::Headline& h : rfim::cli::Headlines) {
        const std::string warning = std::string("warning: ") + h.name + ".png: the mean rests " +
                                    "on fewer than all realisations at 1 of 3 points " +
                                    "(dilution 0.16: 3 of 4); no realisation gave a value at " +
                                    "1 of 3 points (dilution 0.3)\n";
        EXPECT_EQ(r.err.find(warning) != std::string::npos, h.name != std::string("verticalShift"))
            << h.name << '\n'
            << r.err;
    }
    const std::vector<std::string> table = lines(r.out);
    ASSERT_GE(table.size(), 9u) << r.out;
    EXPECT_EQ(table[2], "Folder   " + at("scan").string());
    EXPECT_EQ(summaryRowOf(table, "2").at(1), "0.16");
    EXPECT_NE(table[6].find("(3 of 4)"), std::string::npos) << table[6];
    EXPECT_NE(table[7].find("no value (0 of 4)"), std::string::npos) << table[7];

    struct Picture {
        fs::path script;
        const char* xUnit;
        const char* yUnit;
        bool fewer;  // a mean over fewer realisations, and a point without a value
    };
    const Picture pictures[] = {
        {at("scan") / "exchangeBiasShift.gp", "(fraction of enhanced sites)", "(units of J)", true},
        {at("scan") / "coercivity.gp", "(fraction of enhanced sites)", "(units of J)", true},
        {at("scan") / "verticalShift.gp", "(fraction of enhanced sites)", "(M per spin)", false},
        {at("scan") / "loop.halfWidth.gp", "(fraction of enhanced sites)", "(units of J)", true},
        {at("e") / "mean-loop.gp", "(units of J)", "(M per spin)", false},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.script.string());
        const std::string script = readFile(p.script);
        // The key inside the graph, never beside it.
        const auto keys = scriptLines(script, "set key");
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].rfind("set key inside ", 0), 0u) << keys[0];
        EXPECT_EQ(script.find("outside"), std::string::npos);
        // Units on both axes, and the fixed parameters under the title.
        const auto xLabels = scriptLines(script, "set xlabel");
        const auto yLabels = scriptLines(script, "set ylabel");
        ASSERT_EQ(xLabels.size(), 1u);
        ASSERT_EQ(yLabels.size(), 1u);
        EXPECT_NE(xLabels[0].find(p.xUnit), std::string::npos) << xLabels[0];
        EXPECT_NE(yLabels[0].find(p.yUnit), std::string::npos) << yLabels[0];
        const auto titles = scriptLines(script, "set title");
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_NE(titles[0].find("N = "), std::string::npos) << titles[0];
        // A PNG and an SVG drawn by the same script.
        const std::string png = p.script.stem().string() + ".png";
        EXPECT_NE(script.find("set output '" + png + "'"), std::string::npos);
        EXPECT_NE(script.find("set output '" + p.script.stem().string() + ".svg'"),
                  std::string::npos);
        if (haveGnuplot()) {
            EXPECT_EQ(readFile(p.script.parent_path() / png).substr(1, 3), "PNG");
            const fs::path svg = p.script.parent_path() / (p.script.stem().string() + ".svg");
            EXPECT_NE(readFile(svg).find("<svg"), std::string::npos);
        }
        if (p.script.stem() == "mean-loop") {
            continue;
        }
        // Error bars with caps wider than the symbols.
        const auto caps = scriptLines(script, "set errorbars");
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_GT(std::stod(caps[0].substr(std::string("set errorbars ").size())), 1.0);
        EXPECT_NE(script.find("with yerrorbars pt 7"), std::string::npos);
        // Means over fewer realisations drawn open with their count beside; points without a
        // value marked on the axis: only where there are such points.
        EXPECT_EQ(script.find("with yerrorbars pt 6") != std::string::npos, p.fewer);
        EXPECT_EQ(
            script.find("sprintf('%d/%d', column(count), column(total))") != std::string::npos,
            p.fewer);
        EXPECT_EQ(script.find("none(1, 3) ?") != std::string::npos, p.fewer);
        // Every value on the axis has its tick.
        const auto ticks = scriptLines(script, "set xtics");
        ASSERT_EQ(ticks.size(), 1u);
        for (const char* value : {" 0.1", " 0.16", " 0.3"}) {
            EXPECT_NE(ticks[0].find(value), std::string::npos) << ticks[0];
        }
    }
}

TEST(ScanTicks, LabelsKeepApartOnACrowdedAxis) {
    // Sixty-one values on one axis: the labels are thinned to every k-th, evenly, and each
    // label is at least its own width from the next.
    std::vector<std::string> values;
    for (int k = 0; k <= 60; ++k) {
        values.push_back(rfim::cli::shortestText(k * 0.005));
    }
    rfim::cli::ScanPanel panel{
        .x = "dilution", .xLabel = "dilution", .ticks = values, .curves = {}};
    rfim::cli::ScanCurve curve{.title = "", .firstPoint = 1, .lastPoint = 61, .points = {}};
    for (const std::string& v : values) {
        curve.points.push_back(
            {.x = std::stod(v), .mean = 1, .error = 0.1, .count = 2, .total = 2});
    }
    panel.curves.push_back(curve);
    const std::string script = rfim::cli::scanPlotScript({.data = "scan.csv",
                                                          .picture = "p.png",
                                                          .title = "t",
                                                          .caption = "c",
                                                          .mean = "m",
                                                          .error = "e",
                                                          .count = "n",
                                                          .total = "realizations",
                                                          .yLabel = "y",
                                                          .panels = {panel}});
    const std::string ticks = scriptLines(script, "set xtics").at(0);
    std::vector<double> labelled;
    std::size_t at = 0;
    while ((at = ticks.find('\'', at)) != std::string::npos) {
        const std::size_t end = ticks.find('\'', at + 1);
        const std::string label = ticks.substr(at + 1, end - at - 1);
        if (!label.empty()) {
            labelled.push_back(std::stod(label));
        }
        at = end + 1;
    }
    ASSERT_GE(labelled.size(), 3u) << ticks;
    ASSERT_LT(labelled.size(), values.size()) << ticks;
    for (std::size_t k = 1; k < labelled.size(); ++k) {
        EXPECT_NEAR(labelled[k] - labelled[k - 1], labelled[1] - labelled[0], 1e-12);
    }
    EXPECT_EQ(labelled.front(), 0);
}

// Each option given a list varied alone, the others at their single value or default, with
// the same seeds at every point: each point is the ensemble its texts give.
TEST_F(BatchTool, OneAtATimeVariesEachListAloneWithTheSameSeeds) {
    const std::vector<std::string> base = {"--size", "8", "--steps",   "40", "--realizations", "2",
                                           "--seed", "5", "--threads", "2"};
    const ToolResult r = run(with(with({"scan", "--vary", "one-at-a-time"}, base),
                                  {"--sd", "0.5,1", "--dilution", "0,0.2,0.1", "--h-min", "-2",
                                   "--format", "json", "--out", at("scan")}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The dilution's three values, then the SD's two, each with the other at its default.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"0", "2"}, {"0.2", "2"}, {"0.1", "2"}, {"0.04", "0.5"}, {"0.04", "1"}};
    const auto rows = lines(readFile(at("scan") / "scan.csv"));
    ASSERT_EQ(rows.size(), expected.size() + 1);
    const Json printed = Json::parse(r.out);
    EXPECT_EQ(printed["vary"], "one-at-a-time");
    EXPECT_EQ(printed["folder"], at("scan").string());
    ASSERT_EQ(printed["points"].size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& [dilution, sd] = expected[k];
        const auto f = csvFields(rows[k + 1]);
        EXPECT_EQ(f[0], std::to_string(k + 1));
        EXPECT_EQ(f[2], dilution);
        EXPECT_EQ(f[4], sd);
        EXPECT_EQ(f[6], "-2");  // a single value is kept at every point
        EXPECT_EQ(f[8], "5");   // the same base seed
        const std::string e = "e" + std::to_string(k);
        ok(with(base,
                {"--dilution", dilution, "--sd", sd, "--h-min", "-2", "--quiet", "--out", at(e)}));
        EXPECT_TRUE(readFile(at("scan") / "points" / f[0] / "realizations.jsonl") ==
                    readFile(at(e) / "realizations.jsonl"));
        const Json& point = printed["points"][k];
        EXPECT_EQ(point["point"], f[0]);
        EXPECT_EQ(point["folder"], (at("scan") / "points" / f[0]).string());
        EXPECT_EQ(point["varied"].size(), 1u);
        const Json summary = readJson(at(e) / "results.json")["statistics"]["measurements"];
        for (const rfim::cli::Headline& h : rfim::cli::Headlines) {
            EXPECT_EQ(point["headlines"][h.name], summary[h.name]) << h.name;
        }
    }
    // One panel per varied option in each picture.
    const std::string script = readFile(at("scan") / "exchangeBiasShift.gp");
    EXPECT_NE(script.find("set multiplot layout 1,2 "), std::string::npos);
    EXPECT_EQ(scriptLines(script, "set xlabel").size(), 2u);
    EXPECT_EQ(scriptLines(script, "plot ").size(), 2u);

    // The default is the full product: six points.
    ok(with(with({"scan"}, base),
            {"--sd", "0.5,1", "--dilution", "0,0.2,0.1", "--quiet", "--out", at("product")}));
    EXPECT_EQ(lines(readFile(at("product") / "scan.csv")).size(), 7u);
    EXPECT_EQ(
        run(with(with({"scan", "--vary", "each"}, base), {"--sd", "1,2", "--out", at("x")})).status,
        2);
}

TEST_F(BatchTool, ScanHelpListsEveryOptionAScanTakes) {
    const ToolResult r = run({"scan", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const rfim::cli::FormOption& f : rfim::cli::FormOptions) {
        EXPECT_NE(r.out.find("  " + f.option() + ' '), std::string::npos) << f.name;
    }
    for (const char* option :
         {"--field-step", "--seed", "--independent-seeds", "--runs", "--vary", "--realizations",
          "--threads", "--out", "--format", "--quiet", "--no-pictures", "one-at-a-time"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    // What a scan does not take stays out of its help.
    for (const char* option : {"--disorder-in", "--first-realization", "--force"}) {
        EXPECT_EQ(r.out.find(option), std::string::npos) << option;
    }
    // The examples run as they stand.
    EXPECT_NE(r.out.find("rfim-eb scan --vary one-at-a-time"), std::string::npos);
}

// The README and the batch tool's document read scan.csv with pandas keeping the point as text,
// so that it names its folder.
TEST_F(BatchTool, ReadmeReadsThePointAsTextAndOpensNoWindow) {
    const std::string pandas = "pd.read_csv('study/scan.csv', dtype={'point': str})";
    for (const char* document : {"README.md", "docs/batch-tool.md"}) {
        SCOPED_TRACE(document);
        const std::string text = readFile(fs::path(RFIM_SOURCE_DIR) / document);
        EXPECT_NE(text.find(pandas), std::string::npos);
        EXPECT_EQ(text.find("xdg-open"), std::string::npos);
    }
    // Debian's interpreter, where the set-up script installs pandas, before any other on the path.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (std::system((python + " -c 'import pandas' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << python << " with pandas is not installed";
    }
    ok({"scan", "--size", "8", "--steps", "20", "--sd", "1:10:1", "--realizations", "1", "--seed",
        "1", "--quiet", "--no-pictures", "--out", at("study")});
    const ToolResult r = launch("/usr/bin/env", {python, "-c",
                                                 "import os, pandas as pd; s = " + pandas +
                                                     "; print(all(os.path.isdir('study/points/' + "
                                                     "p) for p in s['point']), s['point'][0])"});
    EXPECT_EQ(r.out, "True 01\n") << r.err;
}

TEST_F(BatchTool, FieldStepBecomesTheStepCount) {
    ok(with({"--size", "8", "--quiet", "--seed", "3"}, {"--field-step", "0.04", "--out", at("d")}));
    ok(with({"--size", "8", "--quiet", "--seed", "3"}, {"--steps", "300", "--out", at("s")}));
    expectSameFiles(at("d"), at("s"));

    // In a scan the count follows each point's fields.
    ok({"scan", "--size", "8", "--quiet", "--seed", "3", "--realizations", "1", "--h-init", "1,3",
        "--h-min", "-1", "--field-step", "0.5", "--out", at("scan")});
    const auto rows = lines(readFile(at("scan") / "scan.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(csvFields(rows[1])[7], "8");
    EXPECT_EQ(csvFields(rows[2])[7], "16");

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--field-step", "0.07", "--out", at("x")}, "whole number of steps"},
        {{"--field-step", "0", "--out", at("x")}, "not above 0"},
        {{"--field-step", "0.04", "--steps", "10", "--out", at("x")}, "excludes"},
        {{"scan", "--sd", "1,2", "--out", at("x")}, "scan needs --realizations"},
        {{"scan", "--realizations", "2", "--out", at("x")}, "at least one form option"},
        {{"scan", "--sd", "0:1:0", "--realizations", "2", "--out", at("x")}, "step of 0"},
        {{"scan", "--sd", "1,,2", "--realizations", "2", "--out", at("x")}, "empty item"},
        {{"scan", "--h-init", "1,3.1", "--field-step", "0.5", "--realizations", "2", "--out",
          at("x")},
         "whole number of steps"},
        {{"scan", "--sd", "1,2", "--realizations", "2", "--first-realization", "2", "--out",
          at("x")},
         "do not apply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ToolResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("x")));
    }
}

TEST_F(BatchTool, WithoutGnuplotTheScriptsStayAndAWarningSaysSo) {
    // A PATH without gnuplot: the tool still runs, writes every data file and the script.
    const ToolResult r = launch(
        RFIM_EB_PATH, with(SmallRun, {"--seed", "4", "--realizations", "2", "--out", at("e")}), {},
        {"PATH"}, {"PATH=" + dir_.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: gnuplot was not found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gnuplot mean-loop.gp"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(at("e")),
              (std::vector<std::string>{"ensemble.csv", "mean-loop.gp", "realizations.jsonl",
                                        "results.json", "summary.csv"}));
}

// The tool draws and writes its pictures itself: the dynamic loader, asked to log the libraries
// it loads, loads none of Qt's with pictures or without, and a tool copied alone into another
// folder writes them all. Without pictures every other file is as with them, and an ensemble
// does not try gnuplot.
TEST_F(BatchTool, NoRunLoadsQtAndWithoutPicturesNoneIsDrawn) {
    fs::create_directory(at("bin"));
    const fs::path alone = at("bin") / "rfim-eb";
    fs::copy_file(RFIM_EB_PATH, alone);
    auto loadsQt = [&](const fs::path& tool, const std::string& name,
                       const std::vector<std::string>& extra) {
        const fs::path log = at(name + ".loader");
        const ToolResult r =
            launch(tool, with(SmallRun, with({"--seed", "5", "--out", at(name)}, extra)), {}, {},
                   {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + log.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        bool loaded = false;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().starts_with(log.filename().string())) {
                loaded |= readFile(entry.path()).find("libQt6") != std::string::npos;
                fs::remove(entry.path());
            }
        }
        return loaded;
    };
    EXPECT_FALSE(loadsQt(RFIM_EB_PATH, "bare", {"--no-pictures"}));
    EXPECT_FALSE(loadsQt(alone, "full", {}));
    EXPECT_EQ(filesIn(at("bare")), (std::vector<std::string>{"loop.csv", "results.json"}));
    EXPECT_EQ(filesIn(at("full")), SingleFiles);
    for (const char* name : {"loop.csv", "results.json"}) {
        EXPECT_EQ(readFile(at("bare") / name), readFile(at("full") / name)) << name;
    }

    const ToolResult ensemble = launch(
        RFIM_EB_PATH,
        with(SmallRun, {"--seed", "4", "--realizations", "2", "--no-pictures", "--out", at("e")}),
        {}, {"PATH"}, {"PATH=" + dir_.string()});
    EXPECT_EQ(ensemble.status, 0);
    EXPECT_EQ(ensemble.err, "");
    EXPECT_EQ(filesIn(at("e")),
              (std::vector<std::string>{"ensemble.csv", "mean-loop.gp", "realizations.jsonl",
                                        "results.json", "summary.csv"}));
}

// Realisations are written as they finish, so what an ensemble holds beside its running
// realisations grows with the reorder window and the steps, not with the realisations.
TEST(MemoryNeed, AnEnsembleHoldsItsWindowOfRecordsAndItsSums) {
    using rfim::cli::ensembleHeldBytes;
    using rfim::cli::ensembleRecordBytes;
    EXPECT_EQ(ensembleHeldBytes(2'000'000'000, 4, 600), ensembleHeldBytes(4, 4, 600));
    EXPECT_EQ(ensembleHeldBytes(4, 4, 600) - ensembleHeldBytes(3, 4, 600),
              ensembleRecordBytes(600));
    EXPECT_GT(ensembleHeldBytes(4, 4, 60000), ensembleHeldBytes(4, 4, 600));
    EXPECT_LT(ensembleHeldBytes(2'000'000'000, 4, 600), std::uint64_t{1} << 30);
}

TEST(MemoryNeed, RefusesANeedLargerThanWhatIsAvailable) {
    constexpr std::uint64_t MiB = 1u << 20;
    struct Case {
        rfim::cli::MemoryNeed need;
        std::optional<std::uint64_t> available;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {{.perRealization = 100 * MiB, .concurrent = 2, .held = 10 * MiB}, 210 * MiB, ""},
        {{.perRealization = 100 * MiB, .concurrent = 2, .held = 10 * MiB},
         200 * MiB,
         "Not enough memory: the run needs about 210 MiB (100 MiB for each realisation, 2 at "
         "once, 10 MiB of records and files kept), but 200 MiB are available"},
        {{.perRealization = 3 * MiB, .concurrent = 1, .held = 0},
         MiB,
         "Not enough memory: the run needs about 3 MiB (3 MiB for each realisation), but 1 MiB "
         "are available"},
        {{.perRealization = 1536 * MiB, .concurrent = 16, .held = 0},
         20480 * MiB,
         "Not enough memory: the run needs about 24 GiB (1.5 GiB for each realisation, 16 at "
         "once), but 20 GiB are available"},
        // Nothing known to be available: the run goes ahead.
        {{.perRealization = ~std::uint64_t{0}, .concurrent = 64, .held = 0}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            rfim::cli::checkMemory(c.need, c.available);
            EXPECT_EQ(c.message, "");
        } catch (const rfim::cli::MemoryError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // A need past 64 bits stays the largest value rather than wrapping round to a small one.
    const rfim::cli::MemoryNeed huge{.perRealization = ~std::uint64_t{0} / 2, .concurrent = 3};
    EXPECT_EQ(huge.total(), ~std::uint64_t{0});
}

// The estimate of a realisation against what the tool really takes: the peak resident memory
// of a run at N = 800 above that of a run at N = 1 lies between half the estimate and all of it.
TEST_F(BatchTool, RealisationEstimateCoversThePeakMemoryOfARun) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory and red zones are no part of the estimate";
#endif
    auto peakKiB = [&](int n) {
        const pid_t pid = start(RFIM_EB_PATH, {"--size", std::to_string(n), "--steps", "4",
                                               "--seed", "1", "--quiet", "--no-pictures"});
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        fs::remove(at(".stdout"));
        fs::remove(at(".stderr"));
        return static_cast<std::uint64_t>(usage.ru_maxrss);
    };
    const std::uint64_t used = (peakKiB(800) - peakKiB(1)) * 1024;
    const std::uint64_t estimate = rfim::cli::realizationBytes(800, 10);
    EXPECT_LE(used, estimate);
    EXPECT_GE(used, estimate / 2);
}

// The one check before any work: a run that needs more than is available writes nothing.
TEST_F(BatchTool, TooLittleMemoryIsRefusedBeforeTheWork) {
    struct Case {
        std::vector<std::string> args;
        std::string inMessage;
    };
    const Case cases[] = {
        {with(SmallRun, {"--out", at("out").string()}), "for each realisation), but 1 MiB"},
        {with(SmallRun, {"--realizations", "4", "--threads", "2", "--out", at("out").string()}),
         ", 2 at once, "},
        {{"scan", "--size", "8,300", "--realizations", "2", "--threads", "2", "--quiet", "--out",
          at("out").string()},
         ", 2 at once, "},
    };
    for (const Case& c : cases) {
        const ToolResult r =
            launch(RFIM_EB_PATH, c.args, {}, {}, {"RFIM_EB_MEMORY_AVAILABLE=1000000"});
        EXPECT_EQ(r.status, 1) << c.inMessage;
        EXPECT_EQ(r.err.rfind("Not enough memory: the run needs about ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
        expectOnly({});
    }
    // A budget that holds the run lets it go ahead.
    const ToolResult r = launch(RFIM_EB_PATH, with(SmallRun, {"--out", at("out").string()}), {}, {},
                                {"RFIM_EB_MEMORY_AVAILABLE=100000000"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The memory check counts what a run really holds and every limit the process is under: a single
// run streams its loop and holds no step, an ensemble's realisations are numbered as they start
// instead of listed up front, and a limit of address space (ulimit -v) is a limit of memory.
TEST_F(BatchTool, TheMemoryCheckCountsWhatIsHeldUnderEveryLimit) {
    // 200 million steps, none made (the field starts below its minimum): nothing to hold.
    const ToolResult streaming = launch(RFIM_EB_PATH,
                                        {"--size", "5", "--steps", "200000000", "--h-init", "-3",
                                         "--h-min", "3", "--no-pictures", "--quiet"},
                                        {}, {}, {"RFIM_EB_MEMORY_AVAILABLE=100000000"});
    EXPECT_EQ(streaming.status, 0) << streaming.err;

#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    const auto addressSpace = [](rlim_t bytes) {
        return [bytes] {
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        };
    };
    const ToolResult large = run({"--size", "4096", "--steps", "4", "--no-pictures", "--quiet"},
                                 addressSpace(rlim_t{1} << 30));
    EXPECT_EQ(large.status, 1);
    EXPECT_EQ(large.err.rfind("Not enough memory: the run needs about 2 GiB", 0), 0u) << large.err;
    expectOnly({});

    // The largest ensemble runs in a small address space until it is stopped.
    const pid_t pid = start(RFIM_EB_PATH,
                            {"--size", "2", "--steps", "2", "--realizations", "2147483647",
                             "--threads", "1", "--quiet"},
                            {}, {}, {}, addressSpace(rlim_t{512} << 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGTERM);
    int ended = 0;
    const ToolResult r = finish(pid, &ended);
    EXPECT_EQ(ended, SIGTERM) << r.err;
    expectOnly({});
}

TEST_F(BatchTool, MpiProcessesWriteWhatThreadsWrite) {
#ifndef RFIM_MPIEXEC
    GTEST_SKIP() << "rfim-eb is built without MPI (Debian packages libopenmpi-dev, openmpi-bin)";
#else
    // Open MPI refuses to start as root without --allow-run-as-root; two processes may share
    // one core.
    const std::vector<std::string> mpirun = {"--oversubscribe", "--allow-run-as-root", "-n", "2",
                                             RFIM_EB_PATH};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> processes;  // the threads of each process, then of one
        std::vector<std::string> threads;
    };
    const Case cases[] = {
        {"ensemble",
         with(SmallRun, {"--seed", "12", "--realizations", "5"}),
         {"--threads", "1"},
         {"--threads", "2"}},
        {"scan",
         with({"scan"}, with(SmallRun, {"--seed", "12", "--realizations", "2", "--sd", "1,2,3",
                                        "--independent-seeds"})),
         {"--threads", "1"},
         {"--threads", "2"}},
        {"single run", with(SmallRun, {"--seed", "12"}), {}, {}},
        {"history ensemble",
         {"--size", "8", "--history", "2:-2:0.1,-2:1:0.1", "--seed", "12", "--realizations", "5",
          "--quiet"},
         {"--threads", "1"},
         {"--threads", "2"}},
        {"forc ensemble",
         {"forc", "--size", "8", "--reversal-fields", "-2:2:0.5", "--field-step", "0.25", "--seed",
          "12", "--realizations", "3", "--quiet"},
         {"--threads", "1"},
         {"--threads", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path processes = at(std::string(c.name) + "-mpi");
        const fs::path threads = at(std::string(c.name) + "-threads");
        // Open MPI's own leaks at exit are not the tool's.
        const ToolResult r = launch(
            RFIM_MPIEXEC, with(with(with(mpirun, c.args), c.processes), {"--out", processes}), {},
            {}, {"ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(r.status, 0) << r.err;
        ok(with(with(c.args, c.threads), {"--out", threads.string()}));
        expectSameFiles(processes, threads);
        if (fs::exists(processes / "points")) {
            for (const std::string& point : filesIn(processes / "points")) {
                expectSameFiles(processes / "points" / point, threads / "points" / point);
            }
        }
    }
#endif
}

// When one process of an MPI run fails before the work, or the processes were started with
// different options, or a realisation of another process fails, all stop together with the
// failure's status; none waits for ever, and nothing is left.
TEST_F(BatchTool, MpiProcessesStopTogether) {
#ifndef RFIM_MPIEXEC
    GTEST_SKIP() << "rfim-eb is built without MPI (Debian packages libopenmpi-dev, openmpi-bin)";
#else
    const auto ensemble = [&](const char* size, const char* seed) {
        return std::vector<std::string>{"--size", size,    "--steps",        "40", "--quiet",
                                        "--seed", seed,    "--realizations", "4",  "--threads",
                                        "1",      "--out", at("out")};
    };
    const std::vector<std::string> scan =
        with({"scan", "--steps", "40,0", "--size", "4", "--quiet", "--no-pictures", "--seed", "3"},
             {"--realizations", "1", "--threads", "1", "--out", at("out")});
    struct Case {
        const char* name;
        std::vector<std::string> first;   // the first process's program and options
        std::vector<std::string> second;  // the second's
        int status;
        std::string message;
    };
    const std::string tool = RFIM_EB_PATH;
    const Case cases[] = {
        {"a bad option on the second", with({tool}, ensemble("8", "3")),
         with({tool, "--bogus"}, ensemble("8", "3")), 2,
         "process 1 of the MPI run failed before the work."},
        {"too little memory on the second", with({tool}, ensemble("8", "3")),
         with({"/usr/bin/env", "RFIM_EB_MEMORY_AVAILABLE=1000", tool}, ensemble("8", "3")), 1,
         "Not enough memory"},
        {"another size", with({tool}, ensemble("8", "3")), with({tool}, ensemble("9", "3")), 2,
         "started with different options"},
        {"another seed", with({tool}, ensemble("8", "3")), with({tool}, ensemble("8", "4")), 2,
         "started with different options"},
        {"a scan point of the second fails", with({tool}, scan), with({tool}, scan), 1,
         "scan point 2 (--size 4, --steps 0): Floating point division by zero."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--oversubscribe", "--allow-run-as-root", "-n", "1"};
        args = with(with(with(args, c.first), {":", "-n", "1"}), c.second);
        bool hung = false;
        const ToolResult r =
            finishWithin(start(RFIM_MPIEXEC, args, {}, {}, {"ASAN_OPTIONS=detect_leaks=0"}),
                         std::chrono::seconds(60), hung);
        EXPECT_FALSE(hung);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expectOnly({});
    }
#endif
}

// mpirun, given SIGTERM or Ctrl-C, ends its processes with SIGKILL a second after a SIGCONT;
// the first process's hidden folder is removed all the same.
TEST_F(BatchTool, SignalsToMpirunLeaveNothingBehind) {
#ifndef RFIM_MPIEXEC
    GTEST_SKIP() << "rfim-eb is built without MPI (Debian packages libopenmpi-dev, openmpi-bin)";
#else
    const std::vector<std::string> args = {"--oversubscribe",
                                           "--allow-run-as-root",
                                           "-n",
                                           "2",
                                           RFIM_EB_PATH,
                                           "--size",
                                           "60",
                                           "--realizations",
                                           "100000",
                                           "--threads",
                                           "1",
                                           "--seed",
                                           "1",
                                           "--quiet",
                                           "--out",
                                           at("out")};
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal);
        const pid_t pid = start(RFIM_MPIEXEC, args, {}, {}, {"ASAN_OPTIONS=detect_leaks=0"});
        // Once the hidden folder exists beside the tool's standard output and error, the work
        // has begun.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (filesIn(dir_).size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(filesIn(dir_).size(), 3u);
        kill(pid, signal);
        bool hung = false;
        finishWithin(pid, std::chrono::seconds(30), hung);
        EXPECT_FALSE(hung);
        // The guard removes it once the first process has gone.
        const auto removed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!filesIn(dir_).empty() && std::chrono::steady_clock::now() < removed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        expectOnly({});
    }
#endif
}

// The window's message with a full stop, after the option whose text did not convert.
TEST_F(BatchTool, TextsThatDoNotConvertNameTheirOption) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--size", "abc"}, "--size: 'abc' is not a valid integer value."},
        {{"--size", "4097"},
         "--size: '4097' is not a valid lattice size: it must lie between 1 and 4096."},
        {{"--size", "0"},
         "--size: '0' is not a valid lattice size: it must lie between 1 and 4096."},
        {{"--dilution", "0,04"}, "--dilution: '0,04' is not a valid floating point value."},
        {{"--dilution", "abc"}, "--dilution: 'abc' is not a valid floating point value."},
        {{"--enhancement", "ten"}, "--enhancement: 'ten' is not a valid floating point value."},
        {{"--sd", ""}, "--sd: '' is not a valid floating point value."},
        {{"--h-init", "3x"}, "--h-init: '3x' is not a valid floating point value."},
        {{"--h-min", "- 3"}, "--h-min: '- 3' is not a valid floating point value."},
        {{"--steps", "3.5"}, "--steps: '3.5' is not a valid integer value."},
        // A text that is a good number for one option and a bad one for another.
        {{"--steps", "2.5", "--h-init", "2.5"}, "--steps: '2.5' is not a valid integer value."},
        {{"--size", "3", "--dilution", "3", "--h-min", "3,5"},
         "--h-min: '3,5' is not a valid floating point value."},
        {{"--size", "0", "--steps", "0"},
         "--size: '0' is not a valid lattice size: it must lie between 1 and 4096."},
        // The same bad text in two options: both are at fault.
        {{"--dilution", "x", "--sd", "x"},
         "--dilution, --sd: 'x' is not a valid floating point value."},
        // A text beyond the range of the double it is stored in, and a very long text.
        {{"--dilution", "1e4000"}, "--dilution 1e4000: Floating point overflow."},
        {{"--sd", std::string(5000, '9') + "x"},
         "--sd: '" + std::string(40, '9') +
             "... (5001 characters)' is not a valid floating point "
             "value."},
    };
    for (const Case& c : cases) {
        const ToolResult r = run(with(
            c.args, {"--quiet", "--seed", "1", "--disorder-out", at("d.csv"), "--out", at("out")}));
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        expectOnly({});
    }
    // An ensemble stops the same way, whichever thread met the error.
    const ToolResult r = run(with(
        SmallRun, {"--realizations", "3", "--threads", "2", "--h-min", "x", "--out", at("out")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--h-min: 'x' is not a valid floating point value.\n");
    expectOnly({});
}

TEST_F(BatchTool, BadOptionsExitWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--seed", "-1"},
        {"--seed", "12x"},
        {"--seed", "18446744073709551616"},
        {"--runs", "0"},
        {"--threads", "2"},
        {"--realizations", "0"},
        {"--disorder-in", "d.csv", "--size", "10"},
        {"--realizations", "2", "--disorder-out", "d.csv"},
        {"stray"},
        {"merge", "--out", "x"},
    };
    for (const auto& args : cases) {
        const ToolResult r = run(with(args, {"--quiet", "--out", at("out")}));
        EXPECT_EQ(r.status, 2) << args.front();
        EXPECT_FALSE(r.err.empty());
        expectOnly({});
        fs::remove_all(at("out"));
    }
    // An empty output folder's name names none: refused, not taken as no --out.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--seed", "1", "--out", ""}, {"merge", at("out"), "--out", ""}}) {
        const ToolResult r = run(args);
        EXPECT_EQ(r.status, 2) << args.front();
        EXPECT_NE(r.err.find("--out: an empty path names no file"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The options and the fields they set, as docs/batch-tool.md lists them: every text differs, so an
// option that sets another field shows.
TEST(BatchOptions, EachFormOptionSetsItsField) {
    const char* argv[] = {"rfim-eb", "--size",  "12",  "--dilution", "0.2", "--enhancement",
                          "3",       "--sd",    "1.5", "--h-init",   "1",   "--h-min",
                          "-2",      "--steps", "40",  "--out",      "x"};
    std::ostringstream out, err;
    int exitCode = -1;
    const auto o =
        rfim::cli::parseBatchOptions(static_cast<int>(std::size(argv)), argv, out, err, exitCode);
    ASSERT_TRUE(o) << err.str();
    const rfim::FormTexts want{.Edit1 = "0.2",
                               .Edit2 = "1.5",
                               .Edit3 = "3",
                               .Edit4 = "1",
                               .Edit5 = "12",
                               .Edit6 = "40",
                               .Edit10 = "-2"};
    const std::pair<std::string rfim::FormTexts::*, const char*> fields[] = {
        {&rfim::FormTexts::Edit1, "Edit1"},  {&rfim::FormTexts::Edit2, "Edit2"},
        {&rfim::FormTexts::Edit3, "Edit3"},  {&rfim::FormTexts::Edit4, "Edit4"},
        {&rfim::FormTexts::Edit5, "Edit5"},  {&rfim::FormTexts::Edit6, "Edit6"},
        {&rfim::FormTexts::Edit10, "Edit10"}};
    for (const auto& [member, field] : fields) {
        EXPECT_EQ(o->texts.*member, want.*member) << field;
        // The help names the field by this name.
        EXPECT_STREQ(rfim::formFieldName(member), field);
    }
}

TEST_F(BatchTool, HelpListsEveryOptionWithAnExample) {
    const ToolResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"--size",
                             "--dilution",
                             "--enhancement",
                             "--sd",
                             "--h-init",
                             "--h-min",
                             "--steps",
                             "--seed",
                             "--runs",
                             "--out",
                             "--format",
                             "--disorder-in",
                             "--disorder-out",
                             "--realizations",
                             "--first-realization",
                             "--threads",
                             "--quiet",
                             "--no-pictures",
                             "merge",
                             "Examples:",
                             "default: a single run",
                             "=50",
                             "=0.04",
                             "=-3",
                             "=300"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    // Grouped in the physics' terms, in this order.
    std::size_t at = 0;
    for (const char* group : {"\nModel:\n", "\nField sweep:\n", "\nReproducibility:\n",
                              "\nEnsembles:\n", "\nOutput:\n", "\nExamples:\n"}) {
        const std::size_t found = r.out.find(group, at);
        ASSERT_NE(found, std::string::npos) << group;
        at = found;
    }
    // A form option under its group, with its number type and default, the field it mirrors
    // last and in parentheses.
    for (const rfim::cli::FormOption& f : rfim::cli::FormOptions) {
        SCOPED_TRACE(f.name);
        const std::size_t line = r.out.find("  " + f.option() + ' ');
        ASSERT_NE(line, std::string::npos);
        // The last heading above the option is its group's.
        const std::size_t heading = r.out.rfind(":\n", line);
        ASSERT_NE(heading, std::string::npos);
        const std::string group = std::string("\n") + f.group;
        EXPECT_EQ(r.out.compare(heading - group.size(), group.size(), group), 0);
        const std::string typed = f.option() + ' ' + f.typeName() + '=' + f.defaultText();
        EXPECT_EQ(r.out.compare(line + 2, typed.size(), typed), 0);
        const std::size_t end =
            r.out.find("(form field " + std::string(rfim::formFieldName(f.text)) + ")\n", line);
        EXPECT_NE(end, std::string::npos);
        EXPECT_EQ(r.out.find("(Edit", line), std::string::npos);
    }
    EXPECT_EQ(r.out.find("TEXT="), std::string::npos);
    // Two or three examples, each of them a command that works.
    const std::string examples = r.out.substr(r.out.find("\nExamples:\n"));
    int count = 0;
    for (const std::string& line : lines(examples)) {
        count += line.rfind("  rfim-eb", 0) == 0;
    }
    EXPECT_GE(count, 2);
    EXPECT_LE(count, 3);
}

// The value printed on the summary line that starts with label, split at blanks.
std::vector<std::string> summaryRow(const std::string& summary, const std::string& label) {
    for (const std::string& line : lines(summary)) {
        if (line.rfind(label + "  ", 0) == 0) {
            std::vector<std::string> cells;
            std::istringstream in(line.substr(label.size()));
            for (std::string cell; in >> cell;) {
                cells.push_back(cell);
            }
            return cells;
        }
    }
    return {};
}

TEST_F(BatchTool, WithoutOutTheResultsArePrintedAndNothingIsWritten) {
    fs::create_directory(at("cwd"));
    const ToolResult r = launch(RFIM_EB_PATH, {}, at("cwd"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(at("cwd")));
    EXPECT_EQ(summaryRow(r.out, "Parameters"),
              (std::vector<std::string>{"--size", "50", "--dilution", "0.04", "--enhancement", "10",
                                        "--sd", "2", "--h-init", "3", "--h-min", "-3", "--steps",
                                        "300"}));
    EXPECT_EQ(summaryRow(r.out, "N"), std::vector<std::string>{"50"});
    EXPECT_EQ(summaryRow(r.out, "Steps per branch"),
              (std::vector<std::string>{"151", "down,", "151", "up"}));
    // The seed printed repeats the run, whose results.json holds every value printed.
    const std::vector<std::string> seed = summaryRow(r.out, "Seed");
    ASSERT_EQ(seed.size(), 1u);
    ok({"--seed", seed[0], "--quiet", "--out", at("again")});
    const Json results = readJson(at("again") / "results.json");
    for (const rfim::FormOutput& o : rfim::FormOutputs) {
        const Json& output = results["outputs"][o.name];
        EXPECT_EQ(output["caption"], o.caption);
        const std::vector<std::string> row = summaryRow(r.out, o.caption);
        if (output["text"].is_null()) {
            EXPECT_EQ(row, (std::vector<std::string>{"no", "value"})) << o.caption;
        } else {
            EXPECT_EQ(row, std::vector<std::string>{output["text"]}) << o.caption;
        }
    }
    // The loop analysis follows, with the flags the loop raises.
    const Json& analysis = results["loopAnalysis"];
    for (const rfim::cli::LoopValueName& v : rfim::cli::LoopValueNames) {
        const Json& x = analysis[std::string(v.name)];
        EXPECT_EQ(summaryRow(r.out, std::string(v.name)),
                  std::vector<std::string>{x.is_null() ? "undefined"
                                                       : rfim::cli::shortestText(x.get<double>())})
            << v.name;
    }
    std::vector<std::string> raised;
    for (const rfim::cli::LoopFlagName& f : rfim::cli::LoopFlagNames) {
        if (analysis["flags"][std::string(f.name)].get<bool>()) {
            raised.emplace_back(f.name);
        }
    }
    std::vector<std::string> flagsRow = summaryRow(r.out, "Flags");
    for (std::string& cell : flagsRow) {
        if (!cell.empty() && cell.back() == ',') {
            cell.pop_back();
        }
    }
    EXPECT_EQ(flagsRow, raised.empty() ? std::vector<std::string>{"none"} : raised);

    // --disorder-out still writes its file, and only that.
    const ToolResult d =
        launch(RFIM_EB_PATH, with(SmallRun, {"--seed", "4", "--disorder-out", "d.csv"}), at("cwd"));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(filesIn(at("cwd")), std::vector<std::string>{"d.csv"});
}

TEST_F(BatchTool, AnEnsemblePrintsTheStatisticsOfItsMeasurements) {
    const std::vector<std::string> args = {"--size",         "8", "--steps",   "40", "--seed", "5",
                                           "--realizations", "3", "--threads", "2"};
    const ToolResult printed = run(args);
    ASSERT_EQ(printed.status, 0) << printed.err;
    expectOnly({});
    // Printed also beside an output folder, unless --quiet.
    const ToolResult written = run(with(args, {"--out", at("e")}));
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, printed.out);
    EXPECT_EQ(summaryRow(printed.out, "Realisations"),
              (std::vector<std::string>{"3,", "indices", "0", "to", "2"}));
    EXPECT_EQ(summaryRow(printed.out, "Base seed"), std::vector<std::string>{"5"});

    std::vector<Json> records;
    for (const std::string& line : lines(readFile(at("e") / "realizations.jsonl"))) {
        records.push_back(Json::parse(line));
    }
    records.erase(records.begin());  // the header
    ASSERT_EQ(records.size(), 3u);
    for (const rfim::FormOutput& o : rfim::FormOutputs) {
        const std::string name = o.name;
        std::vector<double> values;
        for (const Json& record : records) {
            if (!record["outputs"][name]["text"].is_null()) {
                values.push_back(*rfim::cli::parseFiniteDouble(
                    record["outputs"][name]["text"].get<std::string>()));
            }
        }
        const std::vector<std::string> row = summaryRow(printed.out, o.caption);
        if (values.empty()) {
            EXPECT_EQ(row, (std::vector<std::string>{"0", "of", "3"})) << name;
            continue;
        }
        // mean, sample SD (absent for one value), with a value
        ASSERT_EQ(row.size(), values.size() > 1 ? 5u : 4u) << name;
        double sum = 0;
        for (double v : values) {
            sum += v;
        }
        EXPECT_NEAR(std::stod(row[0]), sum / static_cast<double>(values.size()), 1e-12) << name;
        EXPECT_EQ(row[row.size() - 3], std::to_string(values.size())) << name;
    }
    for (const rfim::cli::LoopFlagName& f : rfim::cli::LoopFlagNames) {
        int count = 0;
        for (const Json& record : records) {
            count += record["loopAnalysis"]["flags"][std::string(f.name)].get<bool>();
        }
        std::vector<std::string> expected = {std::to_string(count), "of", "3"};
        if (!f.validity) {
            expected.push_back("(information)");
        }
        EXPECT_EQ(summaryRow(printed.out, std::string(f.name)), expected) << f.name;
    }
    EXPECT_EQ(run(with(args, {"--out", at("q"), "--quiet"})).out, "");
}

TEST_F(BatchTool, JsonFormatPrintsTheResultsJson) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"single run", with(SmallRun, {"--seed", "12"})},
        {"from a disorder file", {}},
        {"ensemble", with(SmallRun, {"--seed", "12", "--realizations", "2"})},
    };
    ok(with(SmallRun, {"--seed", "12", "--disorder-out", at("d.csv")}));
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.args.empty()) {
            c.args = {"--disorder-in", at("d.csv"), "--steps", "20", "--quiet"};
        }
        const ToolResult printed = run(with(c.args, {"--format", "json"}));
        ASSERT_EQ(printed.status, 0) << printed.err;
        fs::remove_all(at("out"));
        ok(with(c.args, {"--out", at("out")}));
        if (std::string(c.name) == "ensemble") {  // an ensemble prints its results.json
            EXPECT_EQ(printed.out, readFile(at("out") / "results.json"));
            continue;
        }
        // A single run: results.json's object with each output's value as a number beside its
        // text, and the loop of loop.csv as numbers.
        Json json = Json::parse(printed.out);
        const auto csv = lines(readFile(at("out") / "loop.csv"));
        std::size_t row = 1;
        for (const char* branch : {"down", "up"}) {
            const Json& b = json["loop"][branch];
            ASSERT_EQ(b["H"].size(), b["flips"].size());
            for (std::size_t k = 0; k < b["H"].size(); ++k, ++row) {
                ASSERT_LT(row, csv.size());
                const auto f = csvFields(csv[row]);
                const auto text = [](const Json& x) {
                    return x.is_null() ? std::string() : rfim::cli::shortestText(x.get<double>());
                };
                EXPECT_EQ(f[0], branch);
                EXPECT_EQ(f[2], text(b["H"][k]));
                EXPECT_EQ(f[3], text(b["M"][k]));
                EXPECT_EQ(f[4], std::to_string(b["flips"][k].get<int>()));
                EXPECT_EQ(f[5], text(b["M_enhanced"][k]));
                EXPECT_EQ(f[6], text(b["M_normal"][k]));
            }
        }
        EXPECT_EQ(row, csv.size());
        int values = 0;
        for (auto& [name, entry] : json["outputs"].items()) {
            SCOPED_TRACE(name);
            if (entry["text"].is_null()) {
                EXPECT_TRUE(entry["value"].is_null());
            } else {
                ASSERT_TRUE(entry["value"].is_number());
                EXPECT_EQ(entry["value"].get<double>(),
                          rfim::cli::parseFiniteDouble(entry["text"].get<std::string>()));
                ++values;
            }
            entry.erase("value");
        }
        EXPECT_GE(values, 5);
        json.erase("loop");
        EXPECT_EQ(rfim::cli::resultsText(json), readFile(at("out") / "results.json"));
    }
    EXPECT_EQ(run({"--format", "yaml"}).status, 2);
}

// Parameters that leave Run nothing to sweep: a floating-point error gets a line naming the
// parameters behind it, a sweep without a step a warning and success.
TEST_F(BatchTool, DegenerateSweepsNameTheirParameters) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the window's, with its full stop
        std::vector<std::string> inHint;
    };
    const Case cases[] = {
        {{"--steps", "0"}, "Floating point division by zero.", {"--steps 0", "field step"}},
        {{"--steps", "0", "--h-init", "0", "--h-min", "0"},
         "Invalid floating point operation.",
         {"--steps 0", "field step"}},
        {{"--h-init", "-0.5"},
         "Floating point division by zero.",
         {"--h-init -0.5", "column of the initial field"}},
        {{"--h-min", "0.50"},
         "Floating point division by zero.",
         {"--h-min 0.50", "column of the minimum field"}},
        {{"--h-init", "0", "--h-min", "0"},
         "Invalid floating point operation.",
         {"--h-init 0", "--h-min 0", "no width of field"}},
        {{"--h-init", "-1", "--h-min", "-1"},
         "Floating point division by zero.",
         {"--h-init -1", "--h-min -1", "progress", "equal fields that are not positive"}},
        {{"--h-init", "-1", "--h-min", "1", "--steps", "2"},
         "Floating point division by zero.",
         {"--h-init -1", "--h-min 1", "progress"}},
        {{"--h-init", "-1", "--h-min", "-1", "--realizations", "2"},
         "Floating point division by zero.",
         {"--h-init -1", "--h-min -1", "progress"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ToolResult r =
            run(with(c.args, {"--size", "8", "--quiet", "--seed", "1", "--out", at("out")}));
        EXPECT_EQ(r.status, 1);
        const auto err = lines(r.err);
        ASSERT_EQ(err.size(), 2u) << r.err;
        EXPECT_EQ(err[0], c.message);
        EXPECT_EQ(err[1].rfind("hint: ", 0), 0u) << err[1];
        for (const std::string& text : c.inHint) {
            EXPECT_NE(err[1].find(text), std::string::npos) << err[1];
        }
        expectOnly({});
    }
    // Errors of other origins get no hint: a text that does not convert, an overflow.
    const std::vector<std::string> tiny = {"--size", "8", "--quiet"};
    const ToolResult text = run(with(tiny, {"--steps", "0", "--h-init", "x"}));
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(lines(text.err).size(), 1u) << text.err;
    EXPECT_EQ(lines(run(with(tiny, {"--h-init", "-0.5", "--h-min", "1e4000"})).err),
              std::vector<std::string>{"--h-min 1e4000: Floating point overflow."});

    struct NoStep {
        std::vector<std::string> args;
        std::string cause;
    };
    const NoStep noSteps[] = {
        {{"--h-init", "-3", "--h-min", "3"}, "--h-init -3 lies below --h-min 3"},
        {{"--steps", "-300"}, "--steps -300 is negative"},
    };
    for (const NoStep& c : noSteps) {
        SCOPED_TRACE(c.cause);
        const ToolResult r =
            run(with(c.args, {"--size", "8", "--quiet", "--seed", "1", "--out", at("out")}));
        EXPECT_EQ(r.status, 0);
        const auto err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("warning: the sweep made no step on either branch: ", 0), 0u);
        EXPECT_NE(err[0].find(c.cause), std::string::npos) << err[0];
        const Json results = readJson(at("out") / "results.json");
        EXPECT_EQ(results["steps"], Json::parse(R"({"down": 0, "up": 0})"));
        fs::remove_all(at("out"));
    }
}

// A scan point whose Run fails ends the scan: the point is named with its texts, its error and
// hint are those of its own run, and nothing is left. A point that makes no step is a warning.
TEST_F(BatchTool, AFailingScanPointIsNamedAndEndsTheScan) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> err;  // the lines, or the start of each
    };
    const std::string huge = "scan point 2 (--size 2, --dilution 1" + std::string(39, '0');
    const Case cases[] = {
        {{"--steps", "0,10"},
         {"scan point 1 (--size 2, --steps 0): Floating point division by zero.",
          "hint: --steps 0 makes the field step"}},
        {{"--steps", "10,0"},
         {"scan point 2 (--size 2, --steps 0): Floating point division by zero.",
          "hint: --steps 0 makes the field step"}},
        {{"--h-min", "0.5,-3"},
         {"scan point 1 (--size 2, --h-min 0.5): Floating point division by zero.",
          "hint: --h-min 0.5 puts the loop picture's column"}},
        {{"--h-init", "0,1", "--h-min", "0"},
         {"scan point 1 (--size 2, --h-init 0, --h-min 0): Invalid floating point operation.",
          "hint: --h-init 0 and --h-min 0 leave the loop picture no width"}},
        {{"--sd", "2,abc"},
         {"scan point 2 (--size 2, --sd abc): --sd: 'abc' is not a valid floating point value."}},
        {{"--dilution", "0,1e4000"},
         {"scan point 2 (--size 2, --dilution 1e4000): --dilution 1e4000: Floating point "
          "overflow."}},
        {{"--dilution", "0:1e9999:1e9999"}, {huge + "... (10000 characters)): --dilution: '"}},
        {{"--h-init", "-0.5,1", "--h-min", "-1", "--field-step", "0.5"},
         {"scan point 1 (--size 2, --h-init -0.5, --h-min -1, --steps 6): Floating point "
          "division by zero.",
          "hint: --h-init -0.5 puts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ToolResult r = run(with({"scan", "--size", "2", "--realizations", "2", "--seed", "1",
                                       "--quiet", "--no-pictures", "--out", at("scan")},
                                      c.args));
        EXPECT_EQ(r.status, 1) << r.err;
        const auto err = lines(r.err);
        ASSERT_EQ(err.size(), c.err.size()) << r.err;
        for (std::size_t k = 0; k < err.size(); ++k) {
            EXPECT_EQ(err[k].rfind(c.err[k], 0), 0u) << err[k];
        }
        EXPECT_LT(r.err.size(), 400u);
        expectOnly({});
    }
    // A point without a step: a warning naming it, and the scan goes on.
    const ToolResult r =
        run({"scan", "--size", "2", "--h-init", "-3,3", "--h-min", "3", "--realizations", "1",
             "--seed", "1", "--quiet", "--no-pictures", "--out", at("scan")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.err).at(0),
              "warning: scan point 1 (--size 2, --h-init -3, --h-min 3): the sweep made no step on "
              "either branch: --h-init -3 lies below --h-min 3 by more than a field step");
    // Blanks around list items are dropped everywhere: rows, folders and curves.
    fs::remove_all(at("scan"));
    ok({"scan", "--size", "5, 6", "--sd", "1 ,2", "--realizations", "1", "--seed", "1", "--quiet",
        "--no-pictures", "--out", at("scan")});
    const auto rows = lines(readFile(at("scan") / "scan.csv"));
    ASSERT_EQ(rows.size(), 5u);
    const auto header = csvFields(rows[0]);
    const auto column = [&](const std::string& name) {
        return std::find(header.begin(), header.end(), name) - header.begin();
    };
    std::set<std::pair<std::string, std::string>> points;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const auto cells = csvFields(rows[k]);
        points.emplace(cells[column("size")], cells[column("sd")]);
    }
    EXPECT_EQ(points, (std::set<std::pair<std::string, std::string>>{
                          {"5", "1"}, {"5", "2"}, {"6", "1"}, {"6", "2"}}));
    const std::string plot = readFile(at("scan") / "coercivity.gp");
    for (const char* curve : {"title 'SD 1 J'", "title 'SD 2 J'"}) {
        EXPECT_NE(plot.find(curve), std::string::npos) << plot;
    }
}

// The run command on a machine without a display: the default simulation into a new folder
// of its own, whose summary and loop picture it names. The build is taken as done.
TEST_F(BatchTool, RunScriptWithoutADisplayRunsTheDefaultSimulation) {
    const auto script = [&] {
        return launch("/bin/bash", {RFIM_SOURCE_DIR "/scripts/run.sh"}, {},
                      {"DISPLAY", "WAYLAND_DISPLAY"},
                      {"RFIM_SKIP_BUILD=1", std::string("RFIM_EB=") + RFIM_EB_PATH,
                       "RFIM_RESULTS=" + at("results").string()});
    };
    const ToolResult r = script();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> folders = filesIn(at("results"));
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = at("results") / folders[0];
    EXPECT_EQ(filesIn(folder), SingleFiles);

    const Json results = readJson(folder / "results.json");
    const std::string seed = std::to_string(results["seed"].get<std::uint64_t>());
    EXPECT_TRUE(folders[0].ends_with("-seed" + seed)) << folders[0];
    EXPECT_EQ(results["parameters"], rfim::cli::parametersJson(rfim::FormTexts{}));
    EXPECT_EQ(summaryRow(r.out, "Seed"), std::vector<std::string>{seed});
    EXPECT_NE(r.out.find((folder / "hysteresis-loop.png").string() + '\n'), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("xvfb-run"), std::string::npos);

    // A second run leaves the first folder as it was and adds its own.
    const std::string first = readFile(folder / "results.json");
    ASSERT_EQ(script().status, 0);
    EXPECT_EQ(filesIn(at("results")).size(), 2u);
    EXPECT_EQ(readFile(folder / "results.json"), first);
}

TEST_F(BatchTool, AFilledOutputFolderIsLeftAlone) {
    fs::create_directory(at("out"));
    writeFile(at("out") / "keep.txt", "mine");
    const ToolResult r = run(with(SmallRun, {"--seed", "1", "--out", at("out")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos);
    EXPECT_EQ(filesIn(at("out")), std::vector<std::string>{"keep.txt"});
    // An empty folder is filled.
    fs::create_directory(at("empty"));
    ok(with(SmallRun, {"--seed", "1", "--out", at("empty")}));
    EXPECT_EQ(filesIn(at("empty")), SingleFiles);
}

std::string disorderOf(int n, int rows) {
    std::string text = "i,j,J,h\n";
    for (int k = 0; k < rows; ++k) {
        text += std::to_string(k / n + 1) + "," + std::to_string(k % n + 1) + ",1,0.5\n";
    }
    return text;
}

TEST_F(BatchTool, MalformedDisorderFilesAreRefusedByLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"header", "i,j,J,H\n1,1,1,0\n", "line 1: the header must read \"i,j,J,h\""},
        {"empty", "", "line 1: the header must read"},
        {"no sites", "i,j,J,h\n", "line 2: no sites"},
        {"missing", disorderOf(3, 8), "line 10: the file ends after 8 of the 9 sites"},
        {"extra", disorderOf(3, 9) + "4,1,1,0\n", "line 11: site (4, 1) lies outside the 3 x 3"},
        {"order", "i,j,J,h\n1,1,1,0\n1,2,1,0\n2,2,1,0\n2,1,1,0\n",
         "line 4: expected site (2, 1), found (2, 2)"},
        {"first", "i,j,J,h\n2,1,1,0\n", "line 2: expected site (1, 1), found (2, 1)"},
        {"J", "i,j,J,h\n1,1,x,0\n", "line 2: 'x' is not a number"},
        {"h", "i,j,J,h\n1,1,1,0.5.\n", "line 2: '0.5.' is not a number"},
        {"nan", "i,j,J,h\n1,1,nan,0\n", "line 2: 'nan' is not a number"},
        {"fields", "i,j,J,h\n1,1,1\n", "line 2: expected 4 values i,j,J,h, found 3"},
        {"index", "i,j,J,h\n1,one,1,0\n", "line 2: 'one' is not a site index"},
        {"too large", disorderOf(4097, 4097),
         "line 4098: the lattice size must lie between 1 and 4096"},
        {"duplicate", "i,j,J,h\n1,1,1,0\n1,2,1,0\n2,1,1,0\n1,2,1,0\n",
         "line 5: site (1, 2) is a duplicate of line 3"},
        {"duplicate first", "i,j,J,h\n1,1,1,0\n1,1,1,0\n", "line 3: site (1, 1) is a duplicate"},
        {"NUL", std::string("i,j,J,h\n1,1,1\0,0\n", 18), "line 2: '1\\0' is not a number"},
        {"CR", "i,j,J,h\r\r\n1,1,1,0\n",
         "line 1: the header must read \"i,j,J,h\", found 'i,j,J,h\\r'"},
        {"blank", "i,j,J,h\n\n1,1,1,0\n", "line 2: expected 4 values i,j,J,h, found an empty"},
        {"long line", std::string("i,j,J,h\n1,1,1,").append(200, '0') + "\n",
         "line 2: longer than"},
        {"no line end", std::string(1 << 20, 'x'), "line 1: longer than"},
    };
    for (const Case& c : cases) {
        writeFile(at("d.csv"), c.text);
        const ToolResult r = run({"--disorder-in", at("d.csv").string(), "--quiet",
                                  "--disorder-out", at("e.csv").string(), "--out", at("out")});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(at("d.csv").string()), std::string::npos) << c.name;
        expectOnly({"d.csv"});
    }
    // What is not a file of text is a read error.
    fs::create_directory(at("folder"));
    const std::pair<std::string, std::string> unreadable[] = {
        {at("folder").string(), "cannot be read: Is a directory"},
        {"/dev/zero", "'/dev/zero' cannot be read: not a regular file"},
        {at("missing.csv").string(), "cannot be read: No such file or directory"},
    };
    for (const auto& [path, message] : unreadable) {
        const ToolResult r = run({"--disorder-in", path, "--quiet", "--out", at("out")});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_NE(r.err.find(message), std::string::npos) << path << ": " << r.err;
    }
    expectOnly({"d.csv", "folder"});

    // A file of one site, written with CRLF line ends, is read; so is one that a spreadsheet
    // began with a UTF-8 byte order mark.
    for (const std::string start : {"", "\xEF\xBB\xBF"}) {
        writeFile(at("d.csv"), start + "i,j,J,h\r\n1,1,10,-0.25\r\n");
        const rfim::DisorderData one = rfim::cli::readDisorderFile(at("d.csv").string());
        EXPECT_EQ(one.n, 1);
        EXPECT_EQ(one.J, std::vector<double>{10.0});
        EXPECT_EQ(one.h, std::vector<double>{-0.25});
    }
}

// Fills the disk file by file until exactly freePages pages of it are left free.
void fillLeaving(const fs::path& filler, int freePages) {
    constexpr int Page = 4096;
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(Page, 'f');
    off_t size = 0;
    while (write(fd, page.data(), Page) == Page) {
        size += Page;
    }
    ASSERT_EQ(ftruncate(fd, size - static_cast<off_t>(freePages) * Page), 0);
    close(fd);
}

// Where the error message says a file could not be written: the quoted path before it.
std::string pathNamedIn(const std::string& err) {
    const std::size_t end = err.find("' cannot be written: ");
    return err.starts_with('\'') && end != std::string::npos ? err.substr(1, end - 1)
                                                             : std::string();
}

// A disk that fills up at each point of the writing in turn: every run fails with the system's
// reason, names the file where it would have been, and leaves nothing; together the runs meet
// every file the tool writes. As root the disk is a small tmpfs; elsewhere a limit on the size
// of a file makes the first larger file fail.
TEST_F(BatchTool, EveryFileWrittenIsChecked) {
    const fs::path disk = at("disk");
    fs::create_directory(disk);
    const bool tmpfs =
        geteuid() == 0 && mount("rfim-eb-test", disk.c_str(), "tmpfs", 0, "size=512k") == 0;
    struct Mode {
        const char* name;
        std::vector<std::string> args;
        std::set<std::string> files;
    };
    const fs::path out = disk / "out";
    const fs::path disorder = disk / "d.csv";
    std::set<std::string> single(SingleFiles.begin(), SingleFiles.end());
    for (std::string& name : std::vector<std::string>(SingleFiles)) {
        single.erase(name);
        single.insert((out / name).string());
    }
    single.insert(disorder.string());
    const Mode modes[] = {
        {"single run",
         with(SmallRun,
              {"--seed", "5", "--disorder-out", disorder.string(), "--out", out.string()}),
         single},
        {"ensemble",
         with(SmallRun, {"--seed", "5", "--realizations", "3", "--out", out.string()}),
         {(out / "ensemble.csv").string(), (out / "mean-loop.gp").string(),
          (out / "realizations.jsonl").string(), (out / "results.json").string(),
          (out / "summary.csv").string()}},
    };
    // gnuplot's pictures are written by the tool, and checked as every other file.
    std::vector<Mode> checked(std::begin(modes), std::end(modes));
    if (haveGnuplot()) {
        checked[1].files.insert((out / "mean-loop.png").string());
        checked[1].files.insert((out / "mean-loop.svg").string());
    }
    if (!tmpfs) {
        const auto limit = [] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{512, 512};
            setrlimit(RLIMIT_FSIZE, &size);
        };
        for (const Mode& m : modes) {
            const ToolResult r = run(m.args, limit);
            EXPECT_EQ(r.status, 1) << m.name;
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
            EXPECT_TRUE(m.files.contains(pathNamedIn(r.err))) << r.err;
            EXPECT_TRUE(fs::is_empty(disk)) << m.name;
        }
        return;
    }

    // The mount point itself cannot take the output: refused before the work, which would
    // fail otherwise.
    const ToolResult onMount = run({"--steps", "0", "--quiet", "--out", disk.string()});
    EXPECT_EQ(onMount.status, 1);
    EXPECT_EQ(onMount.err, std::string(1, '\'') + disk.string() +
                               "' is a mount point: the output cannot be moved onto it.\n");

    const fs::path filler = disk / "filler";
    for (const Mode& m : checked) {
        SCOPED_TRACE(m.name);
        std::set<std::string> named;
        for (int freePages = 0;; ++freePages) {
            ASSERT_LT(freePages, 64) << "never succeeds";
            fillLeaving(filler, freePages);
            const ToolResult r = run(m.args);
            if (r.status == 0) {
                break;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(": No space left on device.\n"), std::string::npos) << r.err;
            named.insert(pathNamedIn(r.err));
            EXPECT_EQ(filesIn(disk), std::vector<std::string>{"filler"});
        }
        EXPECT_EQ(named, m.files);
        fs::remove_all(out);
        fs::remove(disorder);
    }
    umount2(disk.c_str(), MNT_DETACH);
}

// Realisations stream to realizations.jsonl, and without --out their measurements to a file
// without a name in $TMPDIR: a write that fails midway, with realisations still running, ends
// the tool with the system's reason and leaves nothing, neither output nor temporary file.
TEST_F(BatchTool, AnEnsembleWhoseWritingFailsMidwayLeavesNothing) {
    const fs::path temporary = at("tmp");
    fs::create_directory(temporary);
    // realizations.jsonl of 400 realisations is about 5 times the limit, and 400 realisations'
    // measurements pass it too.
    const auto limit = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &size);
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string lines = (at("out") / "realizations.jsonl").string();
    const Case cases[] = {
        {"realizations.jsonl",
         {"--out", at("out").string()},
         std::string(1, '\'').append(lines).append("' cannot be written: File too large.\n")},
        {"measurements without --out",
         {},
         "the measurements of the realisations cannot be kept in a temporary file: File too "
         "large.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = finish(
            start(RFIM_EB_PATH,
                  with(SmallRun,
                       with({"--seed", "6", "--realizations", "400", "--threads", "2"}, c.args)),
                  {}, {"TMPDIR"}, {"TMPDIR=" + temporary.string()}, limit));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        // (Qt keeps its runtime folder there.)
        for (const std::string& name : filesIn(temporary)) {
            EXPECT_FALSE(name.starts_with("rfim-eb")) << name;
        }
        expectOnly({"tmp"});
    }
}

// However the threads finish, the records go on in index order, and a small reorder window
// (the realisations made ahead of the next one written) changes nothing in the files.
TEST_F(BatchTool, ASmallReorderWindowWritesWhatOneThreadWrites) {
    const std::vector<std::string> args =
        with(SmallRun, {"--sd", "3", "--seed", "8", "--realizations", "24"});
    ok(with(args, {"--threads", "1", "--out", at("one").string()}));
    std::vector<const char*> argv{"rfim-eb"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    int exitCode = 0;
    const auto options = rfim::cli::parseBatchOptions(static_cast<int>(argv.size()), argv.data(),
                                                      out, err, exitCode);
    ASSERT_TRUE(options) << err.str();
    for (std::size_t window : {1, 2, 3}) {
        SCOPED_TRACE(window);
        const fs::path path = at("window" + std::to_string(window));
        {
            rfim::cli::StagedFolder folder(path.string());
            rfim::cli::EnsembleRequest request;
            request.texts = options->texts;
            request.baseSeed = 8;
            request.count = 24;
            request.folder = &folder;
            const auto ensembles = rfim::cli::runEnsembles({request}, 8, window);
            ASSERT_EQ(ensembles.size(), 1u);
            EXPECT_EQ(ensembles[0].realizations, 24u);
            folder.commit();
        }
        // The pictures are the tool's, drawn after the ensemble.
        for (const char* picture : {"mean-loop.png", "mean-loop.svg"}) {
            fs::copy_file(at("one") / picture, path / picture);
        }
        expectSameFiles(at("one"), path);
    }
}

TEST_F(BatchTool, DestinationsAreCheckedBeforeTheWork) {
    fs::create_symlink("nowhere", at("dangling"));
    fs::create_symlink("loop", at("loop"));
    writeFile(at("file"), "x");
    fs::create_directory(at("folder"));
    struct Case {
        std::string out;
        std::string message;
    };
    std::vector<Case> cases = {
        {at("dangling"), "is a symbolic link; give the folder or file itself"},
        {at("loop"), "is a symbolic link"},
        {at("loop") / "x", "cannot be created: Too many levels of symbolic links"},
        {at("file") / "x", "cannot be created: Not a directory"},
        {at("file"), "already exists and is not an empty folder"},
        {at(std::string(256, 'n')), "cannot be created: File name too long"},
    };
    if (geteuid() != 0) {
        fs::permissions(at("folder"), fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({at("folder") / "x", "cannot be created: Permission denied"});
    }
    for (const Case& c : cases) {
        // The work would end with another error: the destination is checked before it.
        const ToolResult r = run({"--steps", "0", "--quiet", "--out", c.out});
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("division by zero"), std::string::npos) << r.err;
        const ToolResult d =
            run({"--steps", "0", "--quiet", "--disorder-out", c.out, "--out", at("out").string()});
        EXPECT_EQ(d.status, 1) << c.out;
        EXPECT_EQ(d.err.find("division by zero"), std::string::npos) << c.out << ": " << d.err;
    }
    expectOnly({"dangling", "loop", "file", "folder"});
    fs::permissions(at("folder"), fs::perms::owner_all);

    // Names up to the longest a folder entry takes are written, and the folder and its files
    // get the modes the umask leaves.
    const std::string longest(255, 'n');
    ok(with(SmallRun, {"--seed", "1", "--disorder-out", at(longest.substr(1) + "d").string(),
                       "--out", at(longest)}));
    EXPECT_EQ(filesIn(at(longest)), SingleFiles);
    for (const auto& [mask, folderMode, fileMode] :
         {std::tuple{0077, 0700, 0600}, std::tuple{0022, 0755, 0644}}) {
        fs::remove_all(at("m"));
        fs::remove(at("m.csv"));
        const ToolResult r =
            run(with(SmallRun, {"--seed", "1", "--disorder-out", at("m.csv"), "--out", at("m")}),
                [mask = mask] { umask(static_cast<mode_t>(mask)); });
        ASSERT_EQ(r.status, 0) << r.err;
        const auto mode = [](const fs::path& p) {
            struct stat st {};
            stat(p.c_str(), &st);
            return static_cast<int>(st.st_mode & 07777);
        };
        EXPECT_EQ(mode(at("m")), folderMode) << mask;
        EXPECT_EQ(mode(at("m") / "loop.csv"), fileMode) << mask;
        EXPECT_EQ(mode(at("m") / "hysteresis-loop.png"), fileMode) << mask;
        EXPECT_EQ(mode(at("m.csv")), fileMode) << mask;
    }
}

// Ctrl-C, SIGTERM or SIGHUP in the middle of the work: the tool ends by the signal and its
// hidden folder and file are gone.
TEST_F(BatchTool, SignalsLeaveNothingBehind) {
    const std::vector<std::string> ensemble = {"--size",    "60",    "--realizations", "10000",
                                               "--threads", "2",     "--seed",         "1",
                                               "--quiet",   "--out", at("out")};
    const std::vector<std::string> single = {"--size",    "60",    "--runs",  "100000",
                                             "--seed",    "1",     "--quiet", "--disorder-out",
                                             at("d.csv"), "--out", at("out")};
    for (const auto& [args, staged] : {std::pair{ensemble, 1u}, std::pair{single, 2u}}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(testing::Message() << "signal " << signal << ", " << staged);
            const pid_t pid = start(RFIM_EB_PATH, args);
            // Once the hidden outputs exist, the work has begun.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (filesIn(dir_).size() < staged + 2 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            kill(pid, signal);
            int ended = 0;
            const ToolResult r = finish(pid, &ended);
            EXPECT_EQ(ended, signal) << r.err;
            expectOnly({});
        }
    }
}

// Standard output that cannot take the results (a full disk, a closed stream) ends every mode
// with status 1 and the system's reason, never with 0 and the results lost.
TEST_F(BatchTool, StandardOutputThatFailsEndsWithStatusOne) {
    const auto toFull = [] {
        const int full = open("/dev/full", O_WRONLY);
        if (full >= 0) {
            dup2(full, STDOUT_FILENO);
        }
    };
    const auto closed = [] { close(STDOUT_FILENO); };
    const auto noReader = [] {
        int ends[2];
        if (pipe(ends) == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
        }
    };
    struct Target {
        const char* name;
        std::function<void()> setup;
        std::string reason;
    };
    const Target targets[] = {{"a full disk", toFull, "No space left on device"},
                              {"a closed stream", closed, "Bad file descriptor"},
                              {"a pipe without a reader", noReader, "Broken pipe"}};
    const std::vector<std::vector<std::string>> modes = {
        with(SmallRun, {"--seed", "1"}),
        with(SmallRun, {"--seed", "1", "--format", "json"}),
        with(SmallRun, {"--seed", "1", "--realizations", "2", "--threads", "1"}),
        {"--size", "8", "--steps", "40", "--seed", "1", "--no-pictures", "--out", at("o").string()},
        {"--help"},
    };
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const Target& t : targets) {
        for (const auto& args : modes) {
            SCOPED_TRACE(testing::Message() << t.name << ", " << args.back());
            const ToolResult r = run(args, t.setup);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, "standard output cannot be written: " + t.reason + ".\n");
            fs::remove_all(at("o"));
        }
    }
}

// A gnuplot program in a folder of its own, put first on the PATH: the shell script given.
fs::path fakeGnuplot(const fs::path& folder, const std::string& script) {
    fs::create_directories(folder);
    writeFile(folder / "gnuplot", script);
    fs::permissions(folder / "gnuplot", fs::perms::owner_all);
    return folder;
}

std::string withPath(const fs::path& folder) {
    const char* path = std::getenv("PATH");
    return "PATH=" + folder.string() + ":" + (path != nullptr ? path : "");
}

// Every PNG and SVG file under folder, and whether each is whole: a PNG's signature up to its
// closing chunk, an SVG's start up to its closing tag.
std::map<std::string, bool> picturesUnder(const fs::path& folder) {
    std::map<std::string, bool> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string bytes = entry.is_regular_file() ? readFile(entry.path()) : "";
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.path().extension() == ".png") {
            found[name] = bytes.starts_with("\x89PNG\r\n\x1a\n") &&
                          bytes.ends_with(std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
        } else if (entry.path().extension() == ".svg") {
            found[name] = bytes.starts_with("<?xml") && bytes.ends_with("</svg>\n");
        }
    }
    return found;
}

// gnuplot that fails, draws nothing or a cut-off picture: the results are written with a warning
// naming the script, and no picture file, empty or cut off, lies in the folder; gnuplot's
// own failure on data without a valid point leaves none either.
TEST_F(BatchTool, PicturesGnuplotDoesNotDrawWholeAreNotWritten) {
    if (!haveGnuplot()) {
        GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    }
    ok(with(SmallRun, {"--seed", "4", "--realizations", "2", "--first-realization", "0",
                       "--no-pictures", "--out", at("h1")}));
    ok(with(SmallRun, {"--seed", "4", "--realizations", "2", "--first-realization", "2",
                       "--no-pictures", "--out", at("h2")}));
    const std::string png =
        readFile(fs::path(RFIM_SOURCE_DIR) / "docs" / "batch-hysteresis-loop.png");
    ASSERT_GT(png.size(), 200u);
    writeFile(at("cut.png"), png.substr(0, png.size() - 100));
    struct Fake {
        const char* name;
        std::string script;
        std::string says;
    };
    const Fake fakes[] = {
        {"fails", "#!/bin/sh\necho 'no such font' >&2\nexit 3\n", "no such font"},
        {"draws nothing", "#!/bin/sh\ncat >/dev/null\nexit 0\n", "is empty"},
        {"cut off", "#!/bin/sh\ncat >/dev/null\ncat '" + at("cut.png").string() + "'\n",
         "is not a whole PNG image"},
    };
    struct Mode {
        const char* name;
        std::vector<std::string> args;
        std::string script;
    };
    const Mode modes[] = {
        {"ensemble", with(SmallRun, {"--seed", "4", "--realizations", "2"}), "mean-loop.gp"},
        {"scan",
         {"scan", "--size", "8", "--steps", "40", "--sd", "1,2", "--realizations", "2", "--seed",
          "4", "--quiet"},
         "exchangeBiasShift.gp"},
        {"merge", {"merge", at("h1"), at("h2")}, "mean-loop.gp"},
    };
    for (const Fake& f : fakes) {
        const fs::path bin = fakeGnuplot(at("bin"), f.script);
        for (const Mode& m : modes) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << m.name);
            const fs::path out = at("out");
            const ToolResult r = launch(RFIM_EB_PATH, with(m.args, {"--out", out.string()}), {},
                                        {"PATH"}, {withPath(bin)});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("warning: gnuplot failed on " + m.script + ": "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
            EXPECT_TRUE(fs::exists(out / "realizations.jsonl") || fs::exists(out / "scan.csv"));
            EXPECT_EQ(picturesUnder(out), (std::map<std::string, bool>{}));
            fs::remove_all(out);
        }
    }
    // The real gnuplot on measurements without a value at any point: those points are marked on
    // the axis, and every picture is drawn whole in both forms.
    ok({"scan", "--size", "8", "--quiet", "--seed", "3", "--realizations", "1", "--h-init", "1,3",
        "--h-min", "-1", "--field-step", "0.5", "--out", at("scan")});
    std::map<std::string, bool> whole;
    for (const char* measurement :
         {"coercivity", "exchangeBiasShift", "loop.centre", "loop.halfWidth", "verticalShift"}) {
        whole[std::string(measurement) + ".png"] = true;
        whole[std::string(measurement) + ".svg"] = true;
    }
    EXPECT_EQ(picturesUnder(at("scan")), whole);
}

// gnuplot starts with no signal blocked, though the tool blocks those it cleans up on; and a
// signal that ends the tool while gnuplot runs ends gnuplot too, and leaves nothing.
TEST_F(BatchTool, GnuplotGetsTheSignalsAndEndsWithTheTool) {
    const std::vector<std::string> ensemble =
        with(SmallRun, {"--seed", "4", "--realizations", "2", "--out", at("out").string()});
    // awk reports its own status as it finds it, as a shell would clear its mask first.
    const fs::path bin =
        fakeGnuplot(at("bin"),
                    "#!/usr/bin/awk -f\nBEGIN { while ((getline l < \"/proc/self/status\") > 0) "
                    "if (l ~ /^SigBlk/) print l > \"" +
                        at("status").string() + "\"; exit 1 }\n");
    const ToolResult r = launch(RFIM_EB_PATH, ensemble, {}, {"PATH"}, {withPath(bin)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(at("status")), "SigBlk:\t0000000000000000\n");
    fs::remove_all(at("out"));

    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        fs::remove(at("pid"));
        fakeGnuplot(at("bin"), "#!/bin/sh\necho $$ > '" + at("pid.tmp").string() + "'\nmv '" +
                                   at("pid.tmp").string() + "' '" + at("pid").string() +
                                   "'\nexec sleep 60\n");
        const pid_t tool = start(RFIM_EB_PATH, ensemble, {}, {"PATH"}, {withPath(bin)});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(at("pid")) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(fs::exists(at("pid")));
        const pid_t gnuplot = std::stoi(readFile(at("pid")));
        kill(tool, signal);
        int ended = 0;
        finish(tool, &ended);
        EXPECT_EQ(ended, signal);
        const bool gone = kill(gnuplot, 0) != 0;
        EXPECT_TRUE(gone) << "gnuplot runs on after the tool";
        if (!gone) {
            kill(gnuplot, SIGKILL);
        }
        expectOnly({"bin", "pid", "status"});
    }
}

// --disorder-out replaces a regular file only, and only with --force; a name ending in '/'
// names no file. Two runs given the same new file: one writes it, the other does not replace it.
TEST_F(BatchTool, DisorderOutReplacesOnlyARegularFileOfItsOwn) {
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_directory(at("folder"));
    struct Case {
        fs::path path;
        std::string message;
    };
    std::vector<Case> cases = {
        {at("fifo"), "--disorder-out: '" + at("fifo").string() + "' is not a regular file"},
        {at("folder"), "--disorder-out: '" + at("folder").string() + "' is a folder"},
        {at("new").string() + "/", "ends with '/'"},
    };
    if (geteuid() == 0) {
        // A node of the null device's numbers, made here: never a device of the system.
        ASSERT_EQ(mknod(at("node").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        cases.push_back(
            {at("node"), "--disorder-out: '" + at("node").string() + "' is not a regular file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ToolResult r = run(with(SmallRun, {"--seed", "1", "--force", "--disorder-out",
                                                 c.path.string(), "--no-pictures"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_fifo(at("fifo")));
    EXPECT_TRUE(fs::is_directory(at("folder")));
    EXPECT_FALSE(fs::exists(at("new")));
    if (geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(at("node")));
    }

    // Both pass the check at the start; the second to finish finds the first's file. Under the
    // sanitizers one Run is slow enough for the two to overlap.
#ifdef __SANITIZE_ADDRESS__
    const char* const runs = "1";
#else
    const char* const runs = "8";
#endif
    const std::vector<std::string> slow = {
        "--size", "200", "--runs", runs, "--quiet", "--no-pictures", "--disorder-out", at("d.csv")};
    const pid_t first = start(RFIM_EB_PATH, with(slow, {"--seed", "1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const fs::path secondErr = at("second.err");
    const pid_t secondPid = start(RFIM_EB_PATH, with(slow, {"--seed", "2"}), {}, {}, {}, [&] {
        const int e = open(secondErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int o = open("/dev/null", O_WRONLY);
        dup2(e, STDERR_FILENO);
        dup2(o, STDOUT_FILENO);
    });
    int secondStatus = 0;
    waitpid(secondPid, &secondStatus, 0);
    const ToolResult second{WIFEXITED(secondStatus) ? WEXITSTATUS(secondStatus) : -1, "",
                            readFile(secondErr)};
    const ToolResult one = finish(first);
    EXPECT_EQ((one.status == 0) + (second.status == 0), 1) << one.err << second.err;
    const std::string loser = one.status == 0 ? second.err : one.err;
    EXPECT_NE(loser.find("was made by another program while this run worked; it is not replaced"),
              std::string::npos)
        << loser;
}

// A FIFO without a writer as --disorder-in or as a folder's realizations.jsonl is refused at once
// instead of waiting for a writer for ever (an alarm ends the tool that waits).
TEST_F(BatchTool, SpecialFilesAreRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ok(with(SmallRun, {"--seed", "4", "--realizations", "2", "--no-pictures", "--out", at("h1")}));
    fs::create_directory(at("h2"));
    ASSERT_EQ(mkfifo((at("h2") / "realizations.jsonl").c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--disorder-in", at("fifo"), "--quiet"},
        {"merge", at("h1"), at("h2"), "--out", at("m")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const ToolResult r = run(args, [] { alarm(10); });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot be read: not a regular file"), std::string::npos) << r.err;
    }
    expectOnly({"fifo", "h1", "h2"});
}

// Without a thread for the signals (a limit of one process for the user), every mode still
// runs and says what an interruption would leave.
TEST_F(BatchTool, WithoutASignalThreadTheToolRunsAndSaysSo) {
    const auto oneProcess = [] {
        if (geteuid() == 0) {
            // Root is not held to the limit: the run is made as nobody.
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(125);
            }
        }
        const rlimit one{1, 1};
        setrlimit(RLIMIT_NPROC, &one);
    };
    const std::vector<std::vector<std::string>> modes = {
        {"--size", "5", "--seed", "1", "--no-pictures"},
        {"--size", "5", "--seed", "1", "--realizations", "3", "--threads", "2"},
    };
    for (const auto& args : modes) {
        SCOPED_TRACE(args.size());
        // LeakSanitizer, where built in, needs a thread of its own at the end.
        const ToolResult r = finish(start(RFIM_EB_PATH, args, {}, {"ASAN_OPTIONS"},
                                          {"ASAN_OPTIONS=detect_leaks=0"}, oneProcess));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: the thread that cleans up on Ctrl-C, SIGTERM and SIGHUP "
                             "cannot start"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("Parameters"), std::string::npos) << r.out;
    }
}

// An empty output folder given to the tool keeps its mode, setgid bit and group; ".." after a
// symbolic link goes where the system takes it; the parent folders a failed run made are gone.
TEST_F(BatchTool, OutputFoldersAreWhereTheSystemPutsThemAndKeepTheirMode) {
    fs::create_directory(at("kept"));
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(at("kept").c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(chmod(at("kept").c_str(), 02770), 0);
    ok(with(SmallRun, {"--seed", "1", "--no-pictures", "--out", at("kept")}));
    struct stat st {};
    ASSERT_EQ(stat(at("kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(filesIn(at("kept")), (std::vector<std::string>{"loop.csv", "results.json"}));

    fs::create_directories(at("real") / "sub");
    fs::create_directory_symlink(at("real") / "sub", at("link"));
    ok(with(SmallRun,
            {"--seed", "1", "--no-pictures", "--out", (at("link") / ".." / "x").string()}));
    EXPECT_TRUE(fs::exists(at("real") / "x" / "results.json"));
    EXPECT_FALSE(fs::exists(at("x")));

    // A run that fails (no step count) removes the folders it made for its outputs.
    const ToolResult failed =
        run({"--steps", "0", "--quiet", "--out", (at("a") / "b" / "out").string(), "--disorder-out",
             (at("p") / "q" / "d.csv").string()});
    EXPECT_EQ(failed.status, 1);
    expectOnly({"kept", "real", "link"});
}

// A single run writes loop.csv and analyses the loop as the steps come: after several Runs both
// are the last Run's, the same as one Run's, and the analysis is that of the loop in the file.
TEST_F(BatchTool, ASingleRunsLoopIsWrittenAndAnalysedAsItComes) {
    ok(with(SmallRun, {"--seed", "1", "--runs", "3", "--out", at("three")}));
    ok(with(SmallRun, {"--seed", "1", "--out", at("one")}));
    const std::string loop = readFile(at("three") / "loop.csv");
    EXPECT_EQ(loop, readFile(at("one") / "loop.csv"));
    rfim::cli::RecordedLoop recorded;
    const auto rows = lines(loop);
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const auto f = csvFields(rows[k]);
        rfim::cli::LoopBranch& branch = f[0] == "down" ? recorded.down : recorded.up;
        branch.H.push_back(*rfim::cli::parseFiniteDouble(f[2]));
        branch.M.push_back(*rfim::cli::parseFiniteDouble(f[3]));
    }
    ASSERT_FALSE(recorded.down.M.empty());
    ASSERT_FALSE(recorded.up.M.empty());
    const Json analysis(rfim::cli::analyseLoop(recorded));
    EXPECT_EQ(readJson(at("three") / "results.json")["loopAnalysis"], analysis);
    EXPECT_EQ(readJson(at("one") / "results.json")["loopAnalysis"], analysis);
}

// --runs, --realizations, --first-realization and --threads: decimal whole numbers that make up
// the whole text, within their ranges, or a message naming the option and the range.
TEST_F(BatchTool, IntegerOptionsAreReadWholeAndDecimal) {
    // A leading zero does not make a number octal.
    ok(with(SmallRun, {"--seed", "1", "--runs", "010", "--out", at("ten")}));
    EXPECT_EQ(readJson(at("ten") / "results.json")["runs"], 10);
    ok(with(SmallRun, {"--seed", "1", "--realizations", "1", "--first-realization", "010", "--out",
                       at("index")}));
    EXPECT_EQ(readJson(at("index") / "results.json")["indexRanges"], Json::parse("[[10,10]]"));

    // Every option refuses every text that is not a whole decimal number in its range, naming
    // itself and the range in plain numbers.
    struct Option {
        std::vector<std::string> args;  // what the option needs beside it
        std::string name;
        std::string range;
    };
    const Option options[] = {
        {{}, "--runs", "from 1 to 2147483647"},
        {{}, "--realizations", "from 1 to 2147483647"},
        {{"--realizations", "2"}, "--first-realization", "from 0 to 18446744073709551615"},
        {{"--realizations", "2"}, "--threads", "from 1 to 2147483647"},
    };
    for (const Option& option : options) {
        for (const std::string text :
             {"0x10", "-1", "18446744073709551616", "2^64", "", " 5", "5 ", "5.0", "+5"}) {
            const ToolResult r =
                run(with(option.args, {option.name, text, "--quiet", "--out", at("out")}));
            const std::string message =
                option.name + ": '" + text + "' is not a whole number " + option.range;
            EXPECT_EQ(r.status, 2) << message;
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        }
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--runs", "0"}, "--runs: '0' is not a whole number from 1 to 2147483647"},
        {{"--runs", "2147483648"}, "--runs: '2147483648' is not a whole number from 1 to"},
        {{"--realizations", "2", "--first-realization", "18446744073709551615"},
         "--first-realization: '18446744073709551615' leaves no room for 2 realisations: the "
         "last index must not pass 18446744073709551615"},
    };
    for (const Case& c : cases) {
        const ToolResult r = run(with(c.args, {"--quiet", "--out", at("out")}));
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    expectOnly({"ten", "index"});
}

// Empty paths name nothing; an existing --disorder-out file is replaced only with --force;
// one inside --out is refused before the work.
TEST_F(BatchTool, DisorderPathsAreCheckedBeforeTheWork) {
    writeFile(at("e.csv"), "mine");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--disorder-in", ""}, 2, "--disorder-in: an empty path names no file"},
        {{"--disorder-out", ""}, 2, "--disorder-out: an empty path names no file"},
        {{"--disorder-out", at("e.csv")},
         1,
         at("e.csv").string() + "' already exists: --force replaces it"},
        {{"--disorder-out", at("out") / "d.csv"}, 1, "lies inside the output folder"},
        {{"--disorder-out", at("out") / "sub" / ".." / "d.csv"},
         1,
         "lies inside the output folder"},
    };
    for (const Case& c : cases) {
        // The work would end with another error: the paths are checked before it.
        const ToolResult r =
            run(with(c.args, {"--steps", "0", "--seed", "1", "--quiet", "--out", at("out")}));
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expectOnly({"e.csv"});
    }
    EXPECT_EQ(readFile(at("e.csv")), "mine");
    ok(with(SmallRun,
            {"--seed", "1", "--force", "--disorder-out", at("e.csv"), "--out", at("out")}));
    EXPECT_EQ(readFile(at("e.csv")).rfind("i,j,J,h\n", 0), 0u);
}

// Records that are not of the shape the tool writes are refused by file and line before
// anything is written: too deeply nested, of unknown keys or other types, inconsistent with
// their header or with the others, endless; and merge takes no option of a run.
TEST_F(BatchTool, MergeRefusesTamperedRecords) {
    const auto base = with(SmallRun, {"--seed", "99"});
    ok(with(base, {"--realizations", "2", "--out", at("h1")}));
    ok(with(base, {"--realizations", "2", "--first-realization", "2", "--out", at("h2")}));
    const std::string good = readFile(at("h2") / "realizations.jsonl");
    const auto records = lines(good);
    ASSERT_EQ(records.size(), 3u);
    const std::string& header = records[0];
    const std::string down = std::to_string(Json::parse(header)["H"]["down"].size());
    const std::string up = std::to_string(Json::parse(header)["H"]["up"].size());
    ASSERT_EQ(Json::parse(records[1])["N"], 8);
    // The third line, realisation 3, changed.
    const auto tampered = [&](const std::function<void(Json&)>& change) {
        Json record = Json::parse(records[2]);
        change(record);
        return header + "\n" + records[1] + "\n" + rfim::cli::jsonLine(record) + "\n";
    };
    const auto nested = [](std::size_t depth) {
        return std::string("{\"index\":3,\"x\":").append(depth, '[') + "\n";
    };
    const std::string file = at("h2").string() + "/realizations.jsonl'";
    const std::string line3 = file + ", line 3: not a realisation record: ";
    const std::string ensemble3 =
        file + ", line 3: not a realisation record of its ensemble: realisation 3 ";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"deep header", nested(100000),
         file + ", line 1: nested deeper than the records of an ensemble."},
        {"deep record", header + "\n" + nested(1000),
         file + ", line 2: nested deeper than the records of an ensemble."},
        // Longer than a record of its header's steps can be, before its nesting is looked at.
        {"deep and long record", header + "\n" + nested(100000), file + ", line 2: longer than "},
        {"not JSON", header + "\n" + records[1] + "\n{\n", line3 + "not JSON text."},
        {"unknown key", tampered([](Json& r) { r["x"] = 1; }), line3 + "unknown key \"x\"."},
        {"unknown nested key", tampered([](Json& r) { r["loop"]["up"]["H"] = Json::array(); }),
         line3 + "unknown key \"loop.up.H\"."},
        {"unknown output", tampered([](Json& r) { r["outputs"]["energy"] = 1; }),
         line3 + "unknown key \"outputs.energy\"."},
        {"missing key", tampered([](Json& r) { r.erase("loopAnalysis"); }),
         line3 + "no \"loopAnalysis\"."},
        {"N a text", tampered([](Json& r) { r["N"] = "8"; }),
         line3 + "\"N\" is not a whole number from 1 to 2147483647."},
        {"flag a number", tampered([](Json& r) { r["loopAnalysis"]["flags"]["loopOpen"] = 1; }),
         line3 + "\"loopAnalysis.flags.loopOpen\" is not true or false."},
        {"M a text", tampered([](Json& r) { r["loop"]["down"]["M"][0] = "1"; }),
         line3 + "\"loop.down.M[0]\" is not a number."},
        {"flips a fraction", tampered([](Json& r) { r["loop"]["up"]["flips"][1] = 0.5; }),
         line3 + "\"loop.up.flips[1]\" is not a whole number from 0 to 2147483647."},
        {"another N", tampered([](Json& r) { r["N"] = 9; }),
         ensemble3 + "has N = 9, realisation 0 in '" + at("h1").string() +
             "/realizations.jsonl' N = 8."},
        {"1011 up-steps", tampered([](Json& r) { r["steps"]["up"] = 1011; }),
         ensemble3 + "has 1011 up-steps for its header's " + up + "."},
        {"a longer branch", tampered([](Json& r) { r["loop"]["up"]["M"].push_back(1.0); }),
         ensemble3 + "holds " + std::to_string(std::stoi(up) + 1) +
             " values of M on its up branch for its header's " + up + " steps."},
        {"a shorter branch", tampered([](Json& r) { r["loop"]["down"]["flips"].erase(0); }),
         ensemble3 + "holds " + std::to_string(std::stoi(down) - 1) +
             " values of flips on its down branch for its header's " + down + " steps."},
        {"another base seed", tampered([](Json& r) { r["baseSeed"] = 98; }),
         ensemble3 + "has other parameters, runs or base seed than its header."},
        {"renumbered", tampered([](Json& r) { r["index"] = 999; }),
         file + ", line 3: not a realisation record of its ensemble: realisation 999 follows "
                "realisation 2: the records of a folder are consecutive."},
        {"another seed", tampered([](Json& r) { r["seed"] = 1; }),
         ensemble3 + "has a seed other than realisation 3 of its base seed."},
        {"seed of another index",
         tampered([&](Json& r) { r["seed"] = Json::parse(records[1])["seed"]; }),
         ensemble3 + "has a seed other than realisation 3 of its base seed."},
        {"no header", records[1] + "\n",
         file + ", line 1: not the header of an ensemble: unknown key \"index\"."},
    };
    for (const Case& c : cases) {
        writeFile(at("h2") / "realizations.jsonl", c.text);
        const ToolResult r = run({"merge", at("h1"), at("h2"), "--out", at("m")});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    // An endless line is refused within its bound; a device that would give one is not read.
    writeFile(at("h2") / "realizations.jsonl", std::string((64u << 20) + 1, 'x'));
    const ToolResult endless = run({"merge", at("h1"), at("h2"), "--out", at("m")});
    EXPECT_EQ(endless.status, 1);
    EXPECT_NE(endless.err.find(file + ", line 1: longer than 67108864 bytes."), std::string::npos)
        << endless.err;
    fs::remove(at("h2") / "realizations.jsonl");
    fs::create_symlink("/dev/zero", at("h2") / "realizations.jsonl");
    const ToolResult device = run({"merge", at("h1"), at("h2"), "--out", at("m")});
    EXPECT_EQ(device.status, 1);
    EXPECT_NE(device.err.find(file + " cannot be read: not a regular file"), std::string::npos)
        << device.err;
    fs::remove(at("h2") / "realizations.jsonl");
    writeFile(at("h2") / "realizations.jsonl", good);

    const ToolResult foreign = run({"--seed", "1", "merge", at("h1"), at("h2"), "--out", at("m")});
    EXPECT_EQ(foreign.status, 2);
    EXPECT_NE(foreign.err.find("--seed is not an option of merge"), std::string::npos)
        << foreign.err;

    // Realisations missing between the parts.
    ok(with(base, {"--realizations", "2", "--first-realization", "5", "--out", at("h3")}));
    const ToolResult gap = run({"merge", at("h3"), at("h1"), "--out", at("m")});
    EXPECT_EQ(gap.status, 1);
    EXPECT_NE(gap.err.find("realisations 2 to 4 are in none of the folders: '" + at("h1").string() +
                           "' ends before, '" + at("h3").string() + "' starts after."),
              std::string::npos)
        << gap.err;
    // A changed header is blamed on its own folder, first or not.
    const std::string h1 = readFile(at("h1") / "realizations.jsonl");
    Json changed = Json::parse(lines(h1)[0]);
    changed["parameters"]["size"] = "9";
    writeFile(at("h1") / "realizations.jsonl",
              rfim::cli::jsonLine(changed) + h1.substr(h1.find('\n')));
    const ToolResult blamed = run({"merge", at("h1"), at("h2"), "--out", at("m")});
    EXPECT_EQ(blamed.status, 1);
    EXPECT_EQ(blamed.err.rfind("'" + at("h1").string() + "/realizations.jsonl', line 2: ", 0), 0u)
        << blamed.err;
    writeFile(at("h1") / "realizations.jsonl", h1);
    expectOnly({"h1", "h2", "h3"});
    ok({"merge", at("h1"), at("h2"), "--out", at("m")});
}

// Under a limit of address space a merge either succeeds or fails with status 1, and leaves
// no hidden folder: an allocation that fails never ends the process from a destructor.
TEST_F(BatchTool, MergeUnderAMemoryLimitFailsCleanly) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any of these limits";
#else
    const auto part = with({"--size", "4", "--steps", "20000", "--realizations", "3", "--seed", "2",
                            "--quiet", "--no-pictures"},
                           {});
    ok(with(part, {"--out", at("a")}));
    ok(with(part, {"--first-realization", "3", "--out", at("b")}));
    for (const int mebibytes : {20, 21, 22, 23, 25, 27, 30, 35, 40}) {
        SCOPED_TRACE(testing::Message() << mebibytes << " MiB");
        const ToolResult r = run({"merge", at("a"), at("b"), "--out", at("m")}, [mebibytes] {
            const rlimit space{.rlim_cur = static_cast<rlim_t>(mebibytes) << 20,
                               .rlim_max = static_cast<rlim_t>(mebibytes) << 20};
            setrlimit(RLIMIT_AS, &space);
        });
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
        if (r.status == 0) {
            fs::remove_all(at("m"));
        }
        expectOnly({"a", "b"});
    }
#endif
}

// Jobs whose times differ a lot still go on in order, never more than the window of them made
// or waiting at once; the first error in job order is the one raised.
TEST(OrderedJobs, RecordsGoOnInJobOrderWithinTheWindow) {
    using rfim::cli::OrderedJobs;
    for (std::size_t window : {1, 2, 5}) {
        SCOPED_TRACE(window);
        std::mutex mutex;
        std::vector<std::size_t> handed;
        std::vector<std::size_t> finished;
        int open = 0;
        int most = 0;
        rfim::cli::runOrderedJobs(OrderedJobs<std::size_t>{
            .count = 40,
            .threads = 6,
            .window = window,
            .run =
                [&](std::size_t n) {
                    {
                        const std::lock_guard lock(mutex);
                        most = std::max(most, ++open);
                    }
                    // Every fifth job is slow, so that those after it finish first.
                    std::this_thread::sleep_for(std::chrono::milliseconds(n % 5 == 0 ? 20 : 1));
                    const std::lock_guard lock(mutex);
                    finished.push_back(n);
                    return n * n;
                },
            .handOn =
                [&](std::size_t n, std::size_t&& square) {
                    EXPECT_EQ(square, n * n);
                    const std::lock_guard lock(mutex);
                    handed.push_back(n);
                    --open;
                },
        });
        std::vector<std::size_t> inOrder(40);
        std::iota(inOrder.begin(), inOrder.end(), 0);
        EXPECT_EQ(handed, inOrder);
        EXPECT_LE(most, static_cast<int>(window));
        if (window == 5) {
            EXPECT_GT(most, 1);
            EXPECT_NE(finished, inOrder) << "no job finished before one ahead of it";
        }
    }

    struct Case {
        const char* name;
        std::set<std::size_t> failing;
        std::optional<std::size_t> handOnFails;
        std::string error;
        std::size_t handed;
    };
    const Case cases[] = {
        {"the lowest failing job, though a later one fails first", {5, 3}, {}, "job 3", 3},
        {"handing on fails", {}, 4, "hand on 4", 4},
        {"a job fails before handing on would", {6}, 7, "job 6", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<std::size_t> handed;
        std::set<std::size_t> started;
        const OrderedJobs<std::size_t> jobs{
            .count = 40,
            .threads = 4,
            .window = 4,
            .run =
                [&](std::size_t n) {
                    {
                        const std::lock_guard lock(mutex);
                        started.insert(n);
                    }
                    // The lowest failing job fails last.
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(c.failing.contains(n) && n < 5 ? 30 : 1));
                    if (c.failing.contains(n)) {
                        throw std::runtime_error("job " + std::to_string(n));
                    }
                    return n;
                },
            .handOn =
                [&](std::size_t n, std::size_t&&) {
                    if (c.handOnFails == n) {
                        throw std::runtime_error("hand on " + std::to_string(n));
                    }
                    handed.push_back(n);
                },
        };
        try {
            rfim::cli::runOrderedJobs(jobs);
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_EQ(handed.size(), c.handed);
        EXPECT_LT(*started.rbegin(), c.handed + 4) << "jobs went on starting after the error";
    }
}

TEST(DisorderText, ValuesRoundTripExactly) {
    rfim::LatticeState state;
    const double values[] = {0.1,    -2.123301534595612e-15, 1.0000000000000002,
                             5e-324, 1.7976931348623157e308, -0.0};
    int k = 0;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j, ++k) {
            state.ExchangeConst(i, j) = values[k % 6];
            state.RandomField(i, j) = -values[(k + 1) % 6] / 3;
        }
    }
    const auto data = rfim::cli::parseDisorderText(rfim::cli::disorderText(state, 3), "mem");
    ASSERT_EQ(data.n, 3);
    for (k = 0; k < 9; ++k) {
        const int i = k / 3 + 1;
        const int j = k % 3 + 1;
        EXPECT_EQ(std::memcmp(&data.J[static_cast<std::size_t>(k)], &state.ExchangeConst(i, j),
                              sizeof(double)),
                  0);
        EXPECT_EQ(std::memcmp(&data.h[static_cast<std::size_t>(k)], &state.RandomField(i, j),
                              sizeof(double)),
                  0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
