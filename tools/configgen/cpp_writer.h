// Small helpers for writing generated C++ sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace configgen {

// A C++ string literal holding exactly these bytes.
std::string cpp_string_literal(std::string_view bytes);

// "constexpr uint8_t name[] = {...};"
std::string cpp_byte_array(std::string_view name, std::span<const uint8_t> bytes);

// A constant array of rows (each "    {...},\n") and an accessor that answers it. C++ has no empty
// arrays: without rows no array is made and the accessor answers {}.
struct Table {
  std::string definition;
  std::string accessor;
};
Table cpp_table(std::string_view element_type, std::string_view name, std::string_view accessor_signature,
                const std::string& rows);

std::optional<std::string> read_file(const std::filesystem::path& path);

// Sorted by file name, whatever folders the files are in.
void sort_by_file_name(std::vector<std::filesystem::path>& files);

// Writes the file only when its content changes, so that unchanged data is not compiled again.
bool write_file(const std::filesystem::path& path, const std::string& content);

// Writes a generated source of config/tables.h: the definitions go into an unnamed namespace and
// the accessors after it. Answers 0, or 1 after printing why the file cannot be written.
int write_generated(const std::filesystem::path& path, const std::string& definitions,
                    const std::string& accessors);

}  // namespace configgen
