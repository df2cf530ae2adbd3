#pragma once

#include "fakeservice/FakeRecords.h"

#include <cstdint>
#include <optional>

// Registers a test "ConvergenceSeed.Seed<N>" that runs the seed, under the
// given answer of the service to an add over a file it holds, or under its
// parity's (ConvergenceFixture::AnswerOf).
void RegisterSeedTest(std::uint64_t seed, std::optional<FakeAddOverExisting> answer = std::nullopt);
