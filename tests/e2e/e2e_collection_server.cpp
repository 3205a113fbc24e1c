// The test collection server as a program of its own, for the end-to-end journeys: HTTPS on
// 127.0.0.1 with the authority of the end-to-end trust folder (make_e2e_trust.cpp), driven by one
// request a line on standard input and one answer a line on standard output; it ends when its
// input closes.
//   e2e_collection_server --trust FOLDER      prints "ready <base address>" once it listens
// Requests (answers: "ok <JSON>" or "err <text>"):
//   stored                          the prompts the server holds: [{id, fingerprint, session_id,
//                                   project, chars, head}], head = the first 80 characters
//   withdraw <id> <fingerprint>     withdraws a stored prompt on the server side; its sequence number
//   release <JSON text>             the release description offered from now on
//   package <path> <file>           serves the file's bytes at path (relative to the base)
//   count <METHOD> <path>           how many such requests arrived

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/collection_server.h"
#include "support/temp_dir.h"

namespace {

using qm::test::CollectionServer;

void answer(const std::string& status, const std::string& text) {
    std::cout << status << ' ' << text << '\n' << std::flush;
}

// The first `count` code points of UTF-8 text.
std::string head(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

void handle(CollectionServer& server, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "stored") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& p : server.stored_prompts()) {
            list.push_back({{"id", p.id}, {"fingerprint", p.fingerprint}, {"session_id", p.session_id},
                            {"project", p.project}, {"chars", code_points(p.content)}, {"head", head(p.content, 80)}});
        }
        answer("ok", list.dump());
    } else if (verb == "withdraw") {
        std::string id, fingerprint;
        in >> id >> fingerprint;
        answer("ok", std::to_string(server.add_withdrawal(id, fingerprint)));
    } else if (verb == "release") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        server.set_release(rest);
        answer("ok", "null");
    } else if (verb == "package") {
        std::string path, file;
        in >> path >> file;
        server.put_package(path, qm::test::read_file(file));
        answer("ok", "null");
    } else if (verb == "count") {
        std::string method, path;
        in >> method >> path;
        answer("ok", std::to_string(server.request_count(method, path)));
    } else {
        answer("err", "unknown request");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--trust") {
        std::fprintf(stderr, "usage: e2e_collection_server --trust FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path trust = argv[2];
        CollectionServer::Options options;
        options.ca = qm::test::TestCa{trust / "ca.pem", trust / "ca-key.pem", trust / "server.pem",
                                      trust / "server-key.pem"};
        CollectionServer server(options);
        answer("ready", server.base_url());
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty()) handle(server, line);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
