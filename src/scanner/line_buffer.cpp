#include "scanner/line_buffer.h"

#include <cstring>
#include <utility>

namespace qm {

namespace {

// A staged line is written in pieces of this size rather than one write per buffer refill.
constexpr std::size_t staging_write = 65536;
// And read back through a buffer of the same size: the line is parsed from it once or twice.
constexpr std::size_t staging_read = 65536;

}  // namespace

Result<LineBuffer> read_session_line(ByteReader& in, std::optional<TempFile>* spare) {
    LineBuffer line;
    std::string pending;  // bytes for the temporary file not yet written
    for (;;) {
        QM_TRY_ASSIGN(const std::string_view buffered, in.fill());
        if (buffered.empty()) break;  // ended stays false
        const void* feed = std::memchr(buffered.data(), '\n', buffered.size());
        const std::size_t size =
            feed == nullptr ? buffered.size() : static_cast<const char*>(feed) - buffered.data() + 1;
        const std::string_view chunk = buffered.substr(0, size);
        if (!line.file && line.memory.size() + chunk.size() <= line_memory_limit) {
            line.memory.append(chunk);
        } else {
            if (!line.file) {
                if (spare != nullptr && spare->has_value()) {
                    line.file.emplace(std::move(**spare));
                    spare->reset();
                    QM_TRY(line.file->rewind());
                } else {
                    QM_TRY_ASSIGN(TempFile file, TempFile::create());
                    line.file.emplace(std::move(file));
                }
                pending.reserve(staging_write + chunk.size());
                pending.swap(line.memory);
                std::string().swap(line.memory);  // give the memory back, not just its contents
            }
            pending.append(chunk);
            if (pending.size() >= staging_write) {
                QM_TRY(line.file->write_all(pending));
                pending.clear();
            }
        }
        in.consume(size);
        line.length += size;
        if (feed != nullptr) {
            line.ended = true;
            break;
        }
    }
    if (line.file && !pending.empty()) QM_TRY(line.file->write_all(pending));
    return line;
}

LineReader::LineReader(TempFile& file, std::uint64_t length)
    : file_(BufferedReader([&file](char* buffer, std::size_t size) { return file.read(buffer, size); }, length,
                           staging_read)) {}

LineReader LineReader::over_file(int fd, const std::filesystem::path& name, std::uint64_t offset,
                                 std::uint64_t length) {
    return LineReader(BufferedReader::from_fd_at(fd, name, offset, length, staging_read));
}

Result<LineReader> LineReader::open(LineBuffer& line) {
    if (!line.file) return LineReader(std::string_view(line.memory));
    QM_TRY(line.file->rewind());
    return LineReader(*line.file, line.length);
}

Result<std::string_view> LineReader::fill() {
    if (memory_) return memory_->fill();
    auto bytes = file_->fill();
    if (!bytes.ok()) failed_ = true;
    return bytes;
}

void LineReader::consume(std::size_t n) {
    if (memory_) memory_->consume(n);
    else file_->consume(n);
}

}  // namespace qm
