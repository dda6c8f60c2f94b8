#pragma once
// The terminal that sonaro-cli writes to, as each system has it.

#include <cstdio>

namespace sonaro::cli {

// Makes the console show UTF-8 output as such (Windows); nothing elsewhere.
void use_utf8_console();

bool is_terminal(std::FILE* f);

}  // namespace sonaro::cli
