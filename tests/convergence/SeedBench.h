#pragma once

// Runs a range of seeds, each in a child process of this program (so one
// seed's crash or hang is its own), several at once, and prints the pass
// count and the time per seed. A failing seed's output stays in a file
// whose name is printed. Each seed runs under the service's answer of its
// parity unless an answer is given (the "--answer" option's word, handed
// on to each child).

#include <cstdint>
#include <string>

class SeedBench {
public:
    SeedBench(std::string program, std::uint64_t first, std::uint64_t last, int jobs, std::string answer = {});

    // The number of seeds that failed.
    int Run();

private:
    std::string program_;
    std::uint64_t first_;
    std::uint64_t last_;
    int jobs_;
    std::string answer_;  // empty: by parity
};
