/*
 * Runs over session files in plain ways that the scan can be timed against. read_all and
 * long_line_share search raw pieces of up to 256 KiB for line feeds; the two simdjson functions go
 * through for_each_line, which joins such pieces into whole lines in a buffer the caller keeps
 * from file to file. A file that open_or_die cannot open ends the process, since a figure over
 * fewer files would not compare. lstat_walk and header_read_bytes stand apart: one counts
 * directory entries, the other estimates a cost from a first line.
 */
#include "scan_baselines.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qm::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBuffer = 256 * 1024;

int open_or_die(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "scan_bench: cannot open %s\n", file.c_str());
        std::exit(1);
    }
    return fd;
}

// Hands every line of `file` (without its line feed) to `on_line`, each held whole in `buf`, with
// at least SIMDJSON_PADDING readable bytes after it. Returns the largest size `buf` reached.
template <class OnLine>
std::size_t for_each_line(const fs::path& file, std::vector<char>& buf, OnLine&& on_line) {
    const int fd = open_or_die(file);
    if (buf.size() < kReadBuffer + simdjson::SIMDJSON_PADDING) buf.resize(kReadBuffer + simdjson::SIMDJSON_PADDING);
    // The unfinished line is [start, end), and [start, scanned) is known to hold no line feed, so
    // a line spanning many reads is searched once, not again after each read.
    std::size_t start = 0, scanned = 0, end = 0;
    for (;;) {
        if (const void* nl = std::memchr(buf.data() + scanned, '\n', end - scanned)) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
            on_line(buf.data() + start, at - start);
            start = scanned = at + 1;
            continue;
        }
        // Moving the unfinished line to the front before checking the room means that the buffer
        // grows for long lines, not for long files. It also overwrites lines already handed out,
        // so `on_line` must not keep its pointer.
        if (start > 0) {
            std::memmove(buf.data(), buf.data() + start, end - start);
            end -= start;
            start = 0;
        }
        scanned = end;
        // One doubling is enough: the size is at least kReadBuffer plus the padding and `end`
        // never exceeds it, so twice the size holds both.
        if (end + kReadBuffer + simdjson::SIMDJSON_PADDING > buf.size()) buf.resize(buf.size() * 2);
        const ssize_t n = ::read(fd, buf.data() + end, kReadBuffer);
        if (n <= 0) {
            // A last line without a line feed is still handed over.
            if (end > start) on_line(buf.data() + start, end - start);
            break;
        }
        end += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return buf.size();
}

// A missing key or a value that is not a string comes back as an error code, so such a line is
// simply no match.
bool is_user_message_dom(simdjson::dom::element doc) {
    std::string_view type, role;
    return doc["type"].get(type) == simdjson::SUCCESS && type == "response_item" &&
           doc["payload"]["role"].get(role) == simdjson::SUCCESS && role == "user";
}

}  // namespace

ReadFigures read_all(const std::vector<fs::path>& files) {
    std::vector<char> buffer(kReadBuffer);
    ReadFigures out;
    for (const auto& f : files) {
        const int fd = open_or_die(f);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            out.bytes += static_cast<std::uint64_t>(n);
            const char* p = buffer.data();
            const char* const end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
                ++out.lines;
                ++p;
            }
        }
        ::close(fd);
    }
    return out;
}

double long_line_share(const std::vector<fs::path>& files, std::uint64_t long_line) {
    std::vector<char> buffer(kReadBuffer);
    std::uint64_t all = 0, in_long = 0;
    for (const auto& f : files) {
        const int fd = open_or_die(f);
        // Kept outside the read loop, so a line split across reads is measured whole.
        std::uint64_t line = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            all += static_cast<std::uint64_t>(n);
            const char* p = buffer.data();
            const char* const end = p + n;
            for (;;) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (nl == nullptr) {
                    line += static_cast<std::uint64_t>(end - p);
                    break;
                }
                // The 1 is the line feed. With `long_line` 65536, a line of 65535 characters comes
                // to exactly 65536 and is not long; one more character makes it so.
                line += static_cast<std::uint64_t>(nl - p) + 1;
                if (line > long_line) in_long += line;
                line = 0;
                p = nl + 1;
            }
        }
        if (line > long_line) in_long += line;
        ::close(fd);
    }
    return all == 0 ? 0 : static_cast<double>(in_long) / static_cast<double>(all);
}

std::uint64_t lstat_walk(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    // The names are gathered and the directory closed before descending, so the recursion holds no
    // descriptors open however deep the tree.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::uint64_t count = 0;
    for (const auto& name : names) {
        const fs::path child = dir / name;
        struct stat st {};
        // lstat does not follow links: a link to a directory counts as one entry and is not
        // entered, so links cannot make a loop. An entry that has vanished since the listing is
        // left out.
        if (::lstat(child.c_str(), &st) != 0) continue;
        ++count;
        if (S_ISDIR(st.st_mode)) count += lstat_walk(child);
    }
    return count;
}

std::uint64_t header_read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    const std::uint64_t length = line.size() + 1;
    // Rounds up to whole buffers: a first line of 8191 characters plus its line feed takes one,
    // 8192 characters take two, or 16384 bytes, unless the file is shorter.
    const std::uint64_t buffers = (length + 8191) / 8192;
    return std::min<std::uint64_t>(buffers * 8192, fs::file_size(file));
}

JsonFigures simdjson_dom(const std::vector<fs::path>& files) {
    simdjson::dom::parser parser;
    std::vector<char> buf;
    JsonFigures out;
    for (const auto& f : files) {
        const std::size_t held = for_each_line(f, buf, [&](const char* line, std::size_t size) {
            simdjson::dom::element doc;
            // `false` tells simdjson not to copy the line to add padding, which for_each_line
            // already guarantees. The element lives in the parser and is valid until the next
            // parse.
            if (parser.parse(reinterpret_cast<const std::uint8_t*>(line), size, false).get(doc) != simdjson::SUCCESS) {
                ++out.invalid_lines;
                return;
            }
            if (is_user_message_dom(doc)) ++out.user_messages;
        });
        out.largest_buffer = std::max<std::uint64_t>(out.largest_buffer, held);
    }
    return out;
}

JsonFigures simdjson_ondemand(const std::vector<fs::path>& files) {
    simdjson::ondemand::parser parser;
    std::vector<char> buf;
    JsonFigures out;
    for (const auto& f : files) {
        const std::size_t held = for_each_line(f, buf, [&](const char* line, std::size_t size) {
            simdjson::ondemand::document doc;
            const simdjson::padded_string_view view(line, size, size + simdjson::SIMDJSON_PADDING);
            // iterate indexes the line but does not validate all its values, so `invalid_lines`
            // can be lower here than for the DOM; an error met later, at a field, just means no
            // match.
            if (parser.iterate(view).get(doc) != simdjson::SUCCESS) {
                ++out.invalid_lines;
                return;
            }
            std::string_view type, role;
            if (doc["type"].get_string().get(type) != simdjson::SUCCESS || type != "response_item") return;
            if (doc["payload"]["role"].get_string().get(role) == simdjson::SUCCESS && role == "user") ++out.user_messages;
        });
        out.largest_buffer = std::max<std::uint64_t>(out.largest_buffer, held);
    }
    return out;
}

}  // namespace qm::bench
