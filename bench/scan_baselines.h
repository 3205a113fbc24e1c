#pragma once
// What the scan's figures are measured against, on the same files: a plain read that counts lines,
// a walk of the tree, and simdjson (DOM with full validation, and ondemand) finding the user
// messages line by line, each line held whole.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qm::bench {

struct ReadFigures {
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
};

// Reads every byte through a 256 KiB buffer and counts the line feeds with memchr.
ReadFigures read_all(const std::vector<std::filesystem::path>& files);

// The share of the bytes that lie in lines longer than `long_line` bytes (line feed included).
double long_line_share(const std::vector<std::filesystem::path>& files, std::uint64_t long_line);

// Lists and lstats every entry below `dir`, as the scan's walk does, and nothing more.
std::uint64_t lstat_walk(const std::filesystem::path& dir);

// What reading a header costs in bytes: whole 8 KiB buffers up to its line feed, within the file.
std::uint64_t header_read_bytes(const std::filesystem::path& file);

struct JsonFigures {
    std::uint64_t user_messages = 0;    // lines of type response_item whose payload role is "user"
    std::uint64_t invalid_lines = 0;    // lines the parser refused
    std::uint64_t largest_buffer = 0;   // the largest line buffer held, in bytes
};

// Every line parsed whole as a DOM, which validates all of it.
JsonFigures simdjson_dom(const std::vector<std::filesystem::path>& files);
// Every line read with the ondemand parser, which looks only at what is asked for.
JsonFigures simdjson_ondemand(const std::vector<std::filesystem::path>& files);

}  // namespace qm::bench
