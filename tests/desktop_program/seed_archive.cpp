// Prepares the archive a desktop test starts the program on: the data folder of the environment,
// the collection server on loopback and, with --ready, a collector key and one enabled project.
//   seed_archive --server URL [--ready PROJECT_PATH] [--config-text TEXT]

#include <cstdio>
#include <string>

#include "desktop/prepare_archive.h"
#include "store/settings.h"

int main(int argc, char** argv) {
    std::string server, project, raw_config;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--server") server = argv[i + 1];
        else if (flag == "--ready") project = argv[i + 1];
        else if (flag == "--config-text") raw_config = argv[i + 1];
    }
    auto prepared = qm::prepare_archive();
    if (!prepared.ok()) {
        std::fprintf(stderr, "%s\n", prepared.error().chain().c_str());
        return 1;
    }
    qm::Store& store = prepared->store;
    if (!raw_config.empty()) return qm::meta_set(store, "config", raw_config).ok() ? 0 : 1;
    auto settings = qm::load_settings(store);
    if (!settings.ok()) return 1;
    if (!server.empty()) settings->server_url = server;
    if (!project.empty()) {
        settings->collector_token = "qm-test-collector-key";
        settings->projects.push_back(qm::Project{project, "project", true, 48});
    }
    qm::Status saved = qm::save_settings_json(store, *settings);
    if (!saved.ok()) std::fprintf(stderr, "%s\n", saved.error().chain().c_str());
    return saved.ok() ? 0 : 1;
}
