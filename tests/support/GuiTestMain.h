#pragma once
// Helpers for tests that build the window offscreen.

#include <filesystem>
#include <memory>

#include "app/main/Unit1.h"

namespace pvtest {

// A session bus address where no bus listens: keyring jobs fail at once.
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/pellavine-test-bus";

// A main window for programDir, shown (so FormShow has run) unless show is false.
std::unique_ptr<TForm1> MakeForm(const std::filesystem::path& programDir, bool show = true);

}  // namespace pvtest
