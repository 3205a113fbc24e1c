#include "scanner/line_buffer.h"

#include <cstring>
#include <utility>

namespace qm {

Result<LineBuffer> read_session_line(ByteReader& in) {
    LineBuffer line;
    for (;;) {
        QM_TRY_ASSIGN(const std::string_view buffered, in.fill());
        if (buffered.empty()) return line;  // ended stays false
        const void* feed = std::memchr(buffered.data(), '\n', buffered.size());
        const std::size_t size =
            feed == nullptr ? buffered.size() : static_cast<const char*>(feed) - buffered.data() + 1;
        const std::string_view chunk = buffered.substr(0, size);
        if (!line.file && line.memory.size() + chunk.size() <= line_memory_limit) {
            line.memory.append(chunk);
        } else {
            if (!line.file) {
                QM_TRY_ASSIGN(TempFile file, TempFile::create());
                QM_TRY(file.write_all(line.memory));
                std::string().swap(line.memory);  // give the memory back, not just its contents
                line.file.emplace(std::move(file));
            }
            QM_TRY(line.file->write_all(chunk));
        }
        in.consume(size);
        line.length += size;
        if (feed != nullptr) {
            line.ended = true;
            return line;
        }
    }
}

LineReader::LineReader(TempFile& file)
    : file_(BufferedReader([&file](char* buffer, std::size_t size) { return file.read(buffer, size); })) {}

Result<LineReader> LineReader::open(LineBuffer& line) {
    if (!line.file) return LineReader(std::string_view(line.memory));
    QM_TRY(line.file->rewind());
    return LineReader(*line.file);
}

Result<std::string_view> LineReader::fill() { return memory_ ? memory_->fill() : file_->fill(); }

void LineReader::consume(std::size_t n) {
    if (memory_) memory_->consume(n);
    else file_->consume(n);
}

}  // namespace qm
