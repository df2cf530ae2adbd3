// The convergence test program. Without options it runs its tests (the
// fixed seeds and the scenarios). "--seed N" runs that one seed as a test;
// "--seeds A-B [--jobs N]" runs every seed of the range, each in a child
// process, N at once, and prints the pass count and the time per seed.
// "--answer copy|overwrite" runs every seed (of either form) against a
// service that answers an add over a file it holds that way; without it,
// odd seeds run under the overwrite and even ones under the conflict copy.
// "--seed N --points FILE" replays the order of interleaving points that a
// failing run of the seed wrote ($TMPDIR/convergence-seed-N.points).

#include "tests/convergence/ConvergenceFixture.h"
#include "tests/convergence/SeedBench.h"
#include "tests/convergence/SeedTest.h"
#include "tests/support/PointTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

const char* Option(int argc, char** argv, const char* name)
{
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], name) == 0)
            return argv[index + 1];
    }
    return nullptr;
}

// The service's answer to an add over its file that "--answer" names;
// nothing when the word is none of the answers.
std::optional<FakeAddOverExisting> AnswerNamed(const std::string& word)
{
    if (word == "copy")
        return FakeAddOverExisting::ConflictCopy;
    if (word == "overwrite")
        return FakeAddOverExisting::Overwrite;
    return std::nullopt;
}

int RunRange(const char* range, const char* jobs, const char* answer)
{
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (std::sscanf(range, "%llu-%llu", &first, &last) != 2 || last < first) {
        std::fprintf(stderr, "--seeds wants a range A-B\n");
        return 2;
    }
    const int workers = jobs ? std::atoi(jobs) : int(std::max(1u, std::thread::hardware_concurrency() / 2));
    SeedBench bench("/proc/self/exe", first, last, workers, answer ? answer : "");
    return bench.Run() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* answer = Option(argc, argv, "--answer");
    if (answer && !AnswerNamed(answer)) {
        std::fprintf(stderr, "--answer wants copy or overwrite\n");
        return 2;
    }
    if (const char* range = Option(argc, argv, "--seeds"))
        return RunRange(range, Option(argc, argv, "--jobs"), answer);
    const char* seed = Option(argc, argv, "--seed");
    if (const char* points = Option(argc, argv, "--points")) {
        if (!seed) {
            std::fprintf(stderr, "--points goes with --seed N\n");
            return 2;
        }
        std::string error;
        std::optional<PointTrace> order = PointTrace::Load(points, error);
        if (!order) {
            std::fprintf(stderr, "--points: %s\n", error.c_str());
            return 2;
        }
        ConvergenceFixture::ReplayPoints(std::move(*order), points);
    }
    testing::InitGoogleTest(&argc, argv);
    if (seed) {
        RegisterSeedTest(std::strtoull(seed, nullptr, 10), answer ? AnswerNamed(answer) : std::nullopt);
        testing::GTEST_FLAG(filter) = "ConvergenceSeed.*";
    }
    return RUN_ALL_TESTS();
}
