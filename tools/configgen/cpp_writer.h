// Small helpers for writing generated C++ sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace configgen {

// A C++ string literal holding exactly these bytes.
std::string cpp_string_literal(std::string_view bytes);

// "constexpr uint8_t name[] = {...};"
std::string cpp_byte_array(std::string_view name, std::span<const uint8_t> bytes);

std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes the file only when its content changes, so that unchanged data is not compiled again.
bool write_file(const std::filesystem::path& path, const std::string& content);

// Writes a generated source of config/tables.h: the definitions go into an unnamed namespace and
// the accessors after it. Answers 0, or 1 after printing why the file cannot be written.
int write_generated(const std::filesystem::path& path, const std::string& definitions,
                    const std::string& accessors);

}  // namespace configgen
