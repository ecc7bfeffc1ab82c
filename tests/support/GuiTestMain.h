#pragma once
// Helpers for tests that build the window offscreen.

#include <filesystem>
#include <memory>

#include "app/main/Unit1.h"

namespace pvtest {

// A main window for programDir, shown (so FormShow has run) unless show is false.
std::unique_ptr<TForm1> MakeForm(const std::filesystem::path& programDir, bool show = true);

}  // namespace pvtest
