/*
 * Runs each seed from first_ through last_ as a child of program_, never more than jobs_ at once.
 * Each child's stdout and stderr go to one file per seed under the temp folder. The loop
 * alternates between spawning up to the job limit and reaping any one child with waitpid. A clean
 * exit deletes the output file; anything else keeps it and records the seed. Seeds that cannot be
 * spawned count as failures too, and Run returns the failure count.
 */
#include "tests/convergence/SeedBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Child {
    std::uint64_t seed = 0;
    std::chrono::steady_clock::time_point started;
    std::string output;
};

pid_t Spawn(const std::string& program, std::uint64_t seed, const std::string& answer, const std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Order matters: stdout is first opened on the file, then duplicated onto stderr, so both
    // streams land in the same file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const std::string seedText = std::to_string(seed);
    std::vector<std::string> args = {program, "--seed", seedText};
    if (!answer.empty())
        args.insert(args.end(), {"--answer", answer});
    std::vector<char*> argv;
    // argv points into args, which must stay alive until posix_spawn returns; seed 7 with answer
    // copy runs as: program --seed 7 --answer copy.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

double Millis(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

// A job count below 1 becomes 1; with 0 nothing would be spawned, and the first waitpid would fail
// and end the run at once.
SeedBench::SeedBench(std::string program, std::uint64_t first, std::uint64_t last, int jobs, std::string answer)
    : program_(std::move(program)), first_(first), last_(last), jobs_(std::max(1, jobs)), answer_(std::move(answer))
{
}

int SeedBench::Run()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "convergence-bench";
    std::filesystem::create_directories(folder);
    const auto began = std::chrono::steady_clock::now();
    std::map<pid_t, Child> running;
    std::vector<double> times;
    std::vector<std::uint64_t> failed;
    std::uint64_t next = first_;
    while (next <= last_ || !running.empty()) {
        while (next <= last_ && int(running.size()) < jobs_) {
            Child child{next, std::chrono::steady_clock::now(), (folder / ("seed-" + std::to_string(next) + ".out")).string()};
            const pid_t pid = Spawn(program_, next, answer_, child.output);
            if (pid < 0) {
                std::printf("seed %llu: cannot start %s\n", static_cast<unsigned long long>(next), program_.c_str());
                failed.push_back(next);
            } else {
                running[pid] = child;
            }
            ++next;
        }
        int status = 0;
        // Waits for any child; it fails once no children remain, and the loop then stops.
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0)
            break;
        const auto found = running.find(pid);
        if (found == running.end())
            continue;
        // Copied before erase, which invalidates found.
        const Child child = found->second;
        running.erase(found);
        times.push_back(Millis(std::chrono::steady_clock::now() - child.started));
        // Only a normal exit with status 0 passes; a nonzero exit or death by a signal fails the
        // seed.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::filesystem::remove(child.output);
        } else {
            failed.push_back(child.seed);
            std::printf("seed %llu FAILED, output in %s\n", static_cast<unsigned long long>(child.seed),
                        child.output.c_str());
            std::fflush(stdout);
        }
    }
    std::sort(times.begin(), times.end());
    const std::uint64_t total = last_ - first_ + 1;
    std::printf("seeds %llu-%llu (answer: %s): %llu of %llu passed, %d jobs, %.1f s in all\n",
                static_cast<unsigned long long>(first_), static_cast<unsigned long long>(last_),
                answer_.empty() ? "by parity" : answer_.c_str(),
                static_cast<unsigned long long>(total - failed.size()), static_cast<unsigned long long>(total), jobs_,
                Millis(std::chrono::steady_clock::now() - began) / 1000.0);
    // Empty only when no seed could be spawned; for an even count the median is the upper middle,
    // index 2 of 4.
    if (!times.empty())
        std::printf("time per seed: min %.0f ms, median %.0f ms, max %.0f ms\n", times.front(),
                    times[times.size() / 2], times.back());
    for (const std::uint64_t seed : failed)
        std::printf("failed seed: %llu\n", static_cast<unsigned long long>(seed));
    return int(failed.size());
}
