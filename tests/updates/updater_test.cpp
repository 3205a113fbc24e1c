// The updater against a real HTTPS server, with packages signed by the real minisign tool.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/restart.h"
#include "support/collection_server.h"
#include "support/minisign_cli.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "updates/package_download.h"
#include "updates/package_install.h"
#include "updates/release_check.h"
#include "updates/updater_failure.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::CollectionServer;

// Takes a package through checking, downloading, verifying and installing, against a local HTTPS
// server and with signatures made during the run. `check_release` yields a release whose address
// goes to `download_package`; the bytes and the same release then go to `install_and_restart`,
// which refuses a bad signature or a foreign executable before it touches the program. The steps
// share one settings object, which tests adjust before a call to provoke a limit, a timeout or a
// key mismatch. Errors are reduced to an `UpdaterFailure`, so the tables compare kinds and not
// message texts.
constexpr const char* kPackagePath = "downloads/updates/quillmarsh-1.0.0";

class Updater : public ::testing::Test {
protected:
    // The CA file lets the client accept the local server's certificate. The timeouts are
    // generous, so tests that want to run into one lower it themselves.
    void SetUp() override {
        keys_ = test::make_minisign_keys(dir_.path());
        settings_.ca_file = server_.ca_file().string();
        settings_.public_key = keys_.public_base64;
        settings_.connect_timeout = 5s;
        settings_.release_timeout = 5s;
        settings_.download_timeout = 30s;
    }

    std::string endpoint() const { return server_.base_url() + "api/updates/linux/x86_64/0.9.0"; }
    std::string package_url() const { return server_.base_url() + kPackagePath; }

    // The Base64 of a signature of `bytes` whose trusted comment is `comment`.
    std::string sign(const std::string& bytes, const std::string& comment, bool legacy = false) {
        // Each call overwrites the same file, which therefore holds the bytes signed last.
        const auto file = dir_ / "to-sign.bin";
        test::write_file(file, bytes);
        return test::base64_of(test::minisign_sign(keys_, file, comment, legacy));
    }

    // The version goes both into the announced field and into the signed trusted comment. The two
    // agree by default, and a test makes a mismatch by changing the announced one afterwards.
    ReleaseInfo release_of(const std::string& bytes, const std::string& version = "1.0.0") {
        return ReleaseInfo{version, std::nullopt, std::nullopt, package_url(),
                           sign(bytes, "timestamp:1700000000\tfile:quillmarsh\tversion:" + version)};
    }

    test::TempDir dir_;
    CollectionServer server_;
    test::MinisignKeys keys_;
    UpdaterSettings settings_;
};

// An empty result means success here, so one table column can hold both outcomes.
std::optional<UpdaterFailure> failure_of(const Status& status) {
    if (status.ok()) return std::nullopt;
    return updater_failure(status.error());
}
// An error that carries no updater failure is reported as a test failure as well, because its
// empty result would otherwise look like success.
template <class T>
std::optional<UpdaterFailure> failure_of(const Result<T>& result) {
    if (result.ok()) return std::nullopt;
    EXPECT_TRUE(updater_failure(result.error()).has_value()) << result.error().chain();
    return updater_failure(result.error());
}

TEST_F(Updater, ReleaseDescriptionsGiveTheReleaseOfThisPlatformOnlyWhenNewer) {
    const std::string package = R"({"url":"https://h/downloads/updates/p","signature":"c2ln"})";
    struct Case {
        const char* name;
        std::optional<std::string> description;  // none: 204
        std::optional<UpdaterFailure> failure;
        bool offered;
    };
    // Not being newer is a success without a release, and the platform is then irrelevant:
    // 0.9.0-rc.1 ranks below the running 0.9.0. A newer version without a package for this
    // platform is a platform failure. Malformed data is a format failure, including a version with
    // two parts such as 1.0 and a platform listed twice, where neither entry is preferred. The
    // Windows entry placed first shows that the key decides and not the position.
    const std::vector<Case> cases = {
        {"nothing newer (204)", std::nullopt, std::nullopt, false},
        {"this platform", R"({"version":"1.0.0","notes":"n","pub_date":"2026-01-02T03:04:05Z","platforms":{"windows-x86_64":)" +
                              package + R"(,"linux-x86_64":)" + package + "}}",
         std::nullopt, true},
        {"top level package", R"({"version":"v1.0.0","url":"https://h/downloads/updates/p","signature":"c2ln"})",
         std::nullopt, true},
        {"same version", R"({"version":"0.9.0","platforms":{"linux-x86_64":)" + package + "}}", std::nullopt, false},
        {"older version", R"({"version":"0.8.9","url":"u","signature":"s"})", std::nullopt, false},
        {"pre-release of ours", R"({"version":"0.9.0-rc.1","url":"u","signature":"s"})", std::nullopt, false},
        {"windows only", R"({"version":"1.0.0","platforms":{"windows-x86_64":)" + package + "}}",
         UpdaterFailure::kPlatform, false},
        {"no package at all", R"({"version":"1.0.0","notes":null})", UpdaterFailure::kPlatform, false},
        {"not JSON", "<html>", UpdaterFailure::kFormat, false},
        {"not an object", R"(["1.0.0"])", UpdaterFailure::kFormat, false},
        {"version not semantic", R"({"version":"1.0","url":"u","signature":"s"})", UpdaterFailure::kFormat, false},
        {"bad date", R"({"version":"1.0.0","pub_date":"yesterday","url":"u","signature":"s"})",
         UpdaterFailure::kFormat, false},
        {"url without signature", R"({"version":"1.0.0","url":"u"})", UpdaterFailure::kFormat, false},
        {"platform twice", R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + package + R"(,"linux-x86_64":)" +
                               package + "}}",
         UpdaterFailure::kFormat, false},
        {"entry without signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         UpdaterFailure::kFormat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.set_release(c.description);
        auto checked = check_release(endpoint(), settings_);
        EXPECT_EQ(failure_of(checked), c.failure);
        // A failed check holds no value to look into, and its kind was compared above.
        if (!checked.ok()) continue;
        EXPECT_EQ(checked->has_value(), c.offered);
    }

    server_.set_release(R"({"version":"1.0.0","notes":"new","pub_date":"2026-01-02T03:04:05Z","platforms":{"linux-x86_64":)" +
                        package + "}}");
    auto release = check_release(endpoint(), settings_).value().value();
    EXPECT_EQ(release.version, "1.0.0");
    EXPECT_EQ(release.notes, "new");
    EXPECT_EQ(release.pub_date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(release.url, "https://h/downloads/updates/p");
    EXPECT_EQ(release.signature, "c2ln");
    // The last recorded request belongs to the check just made. It must carry no Authorization
    // header.
    const auto request = server_.requests().back();
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "quillmarsh-updater/0.9.0");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

TEST_F(Updater, ReleaseRequestsThatFailAreNetworkOrStatusFailures) {
    const std::string path = "api/updates/linux/x86_64/0.9.0";
    // Short enough that the answer delayed by 10 s runs into it without holding up the test.
    settings_.release_timeout = 300ms;
    struct Case {
        const char* name;
        CollectionServer::Fault fault;
        UpdaterFailure failure;
    };
    // The connection is dropped twice, so a single retry would meet the fault as well. A redirect
    // counts as a plain bad status.
    const std::vector<Case> cases = {
        {"server error", {.status = 500}, UpdaterFailure::kStatus},
        {"redirect is not followed", {.status = 302, .headers = {{"Location", "/elsewhere"}}}, UpdaterFailure::kStatus},
        {"dropped connection", {.close_without_answer = true, .times = 2}, UpdaterFailure::kNetwork},
        {"slower than the timeout", {.delay = 10s}, UpdaterFailure::kNetwork},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults of the previous case must not answer this one.
        server_.clear_faults();
        server_.inject("GET", path, c.fault);
        EXPECT_EQ(failure_of(check_release(endpoint(), settings_)), c.failure);
    }
    // Shows that the redirect target was never asked for, which the status failure alone would not
    // prove.
    EXPECT_EQ(server_.request_count("GET", "elsewhere"), 0u);
    // A plain http address is a setup failure; a connection that was tried and lost would be a
    // network failure, as in the table.
    EXPECT_EQ(failure_of(check_release("http://127.0.0.1:1/api/updates/linux/x86_64/0.9.0", settings_)),
              UpdaterFailure::kSetup);
}

TEST_F(Updater, DownloadReportsProgressInBatchesThatAddUpToThePackage) {
    std::string package(1 << 20, '\0');
    // The pattern repeats every 251 bytes, as in 0, 131, 11 for the first three. That period does
    // not fit block sizes that are powers of two, so lost, doubled or swapped blocks show up in
    // the comparison.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 % 251);
    settings_.progress_interval = 1h;  // only the byte threshold batches here
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "chunked");
        server_.put_package(kPackagePath, package, announced);
        std::vector<std::uint64_t> calls;
        std::vector<std::optional<std::uint64_t>> totals;
        auto bytes = download_package(
            package_url(),
            [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                // Each call reports the bytes since the previous call, not a running total, which
                // is why the test adds them up.
                calls.push_back(received);
                totals.push_back(total);
            },
            settings_);
        ASSERT_TRUE(bytes.ok()) << bytes.error().chain();
        EXPECT_EQ(*bytes, package);

        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            sum += calls[i];
            // Only the last call may stay below the threshold, since it delivers whatever is left.
            if (i + 1 < calls.size()) {
                EXPECT_GE(calls[i], settings_.progress_bytes);
            }
        }
        EXPECT_EQ(sum, package.size());
        // Full batches plus one remainder is the most there can be: with a threshold of 262,144
        // bytes, this package of 1,048,576 would allow 4 + 1 = 5 calls.
        EXPECT_LE(calls.size(), package.size() / settings_.progress_bytes + 1);
        // The total is known only from Content-Length, so a chunked answer must report none in
        // every call.
        for (const auto& total : totals)
            EXPECT_EQ(total, announced ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
    }
    const auto request = server_.requests().back();
    EXPECT_EQ(request.header("Accept"), "application/octet-stream");
}

TEST_F(Updater, DownloadsThatAreTooLongCutShortSlowOrRefusedFail) {
    // Twice the small limit of 100,000 and well below the large one of 1,000,000, so size decides
    // only the first two cases.
    const std::string package(200'000, 'p');
    server_.put_package(kPackagePath, package);
    server_.put_package("downloads/updates/chunked", package, false);
    struct Case {
        const char* name;
        std::string path;
        std::optional<CollectionServer::Fault> fault;
        std::size_t limit;
        UpdaterFailure failure;
    };
    // The announced length can be refused from the header, while the chunked body has to be
    // counted as it arrives. Both end as network failures; a missing package is a status failure.
    const std::vector<Case> cases = {
        {"announced above the limit", kPackagePath, std::nullopt, 100'000, UpdaterFailure::kNetwork},
        {"unannounced beyond the limit", "downloads/updates/chunked", std::nullopt, 100'000, UpdaterFailure::kNetwork},
        {"dropped connection", kPackagePath, CollectionServer::Fault{.close_without_answer = true, .times = 2},
         1'000'000, UpdaterFailure::kNetwork},
        {"slower than the timeout", kPackagePath, CollectionServer::Fault{.delay = 10s}, 1'000'000,
         UpdaterFailure::kNetwork},
        {"missing package", "downloads/updates/none", std::nullopt, 1'000'000, UpdaterFailure::kStatus},
    };
    settings_.download_timeout = 500ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_faults();
        if (c.fault) server_.inject("GET", c.path, *c.fault);
        settings_.package_limit = c.limit;
        std::uint64_t reported = 0;
        auto bytes = download_package(
            server_.base_url() + c.path, [&](std::uint64_t received, auto) { reported += received; }, settings_);
        EXPECT_EQ(failure_of(bytes), c.failure);
        // Even when the body turns out too long on the way, no more than the limit may have been
        // reported.
        EXPECT_LE(reported, c.limit);
    }
    // An empty progress callback is allowed.
    EXPECT_EQ(failure_of(download_package("http://127.0.0.1:1/downloads/updates/p", {}, settings_)),
              UpdaterFailure::kSetup);
}

TEST_F(Updater, SignaturesMustComeFromTheKeyAndNameTheAnnouncedVersion) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // `\x7f` escape. The rest is filler: verification looks at the signature and does not need a
    // runnable program.
    const std::string package = "\x7f" "ELF" + std::string(5000, 'x');
    const ReleaseInfo good = release_of(package);
    // A second pair under its own name, beside the fixture's keys in the same directory.
    const test::MinisignKeys other_keys = test::make_minisign_keys(dir_.path(), "other");

    // Signs the file that `release_of` has just written, so this has to stay after that call and
    // before the `sign` calls in the table, which overwrite it.
    std::string changed_comment = test::minisign_sign(keys_, dir_ / "to-sign.bin", "version:1.0.0");
    // Edits the trusted comment after signing; both texts have 13 characters. The case below also
    // announces 1.0.1, so the versions agree and only the signature over the comment can reveal
    // the change.
    changed_comment.replace(changed_comment.find("version:1.0.0"), 13, "version:1.0.1");

    struct Case {
        const char* name;
        std::string signature;
        std::string announced;
        std::string key;
        std::optional<UpdaterFailure> failure;
    };
    // Both signature formats of the tool are accepted. A genuine signature is still refused when
    // its trusted comment names another version than the announced one or none at all, so an old
    // package cannot be passed off under a newer number.
    const std::vector<Case> cases = {
        {"prehashed", good.signature, "1.0.0", keys_.public_base64, std::nullopt},
        {"legacy", sign(package, "version:1.0.0", true), "1.0.0", keys_.public_base64, std::nullopt},
        {"not Base64", "%%% not a signature %%%", "1.0.0", keys_.public_base64, UpdaterFailure::kSignature},
        {"another key", good.signature, "1.0.0", other_keys.public_base64, UpdaterFailure::kSignature},
        {"another version", good.signature, "1.0.1", keys_.public_base64, UpdaterFailure::kSignature},
        {"no version", sign(package, "timestamp:1700000000"), "1.0.0", keys_.public_base64, UpdaterFailure::kSignature},
        {"changed trusted comment", test::base64_of(changed_comment), "1.0.1", keys_.public_base64,
         UpdaterFailure::kSignature},
        {"no key configured", good.signature, "1.0.0", "", UpdaterFailure::kKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the valid release, so a refusal comes from the fields replaced here or from
        // the key.
        ReleaseInfo release = good;
        release.signature = c.signature;
        release.version = c.announced;
        settings_.public_key = c.key;
        EXPECT_EQ(failure_of(verify_package(release, package, settings_)), c.failure);
    }
    // The table leaves its last key in the settings. With the right one back, only the appended
    // byte can cause the failure.
    settings_.public_key = keys_.public_base64;
    EXPECT_EQ(failure_of(verify_package(good, package + "!", settings_)), UpdaterFailure::kSignature);
}

// The program: a copy of a small executable, started again by a stand-in that only records.
struct Program {
    // Works on its own copy, so replacing the program never touches the system's file. The first
    // argument is the program path, as is usual for a command line, and the last is the one the
    // exec hook records.
    explicit Program(const test::TempDir& dir) {
        command.executable = dir / "bin" / "quillmarsh";
        command.arguments = {command.executable.string(), "--background"};
        std::filesystem::create_directories(command.executable.parent_path());
        std::filesystem::copy_file("/bin/true", command.executable);
    }
    // Both hooks write through `this`, so the object must outlive them and stay where it is. The
    // exec hook returns an error because a successful exec would not return; the exit hook records
    // the error instead of ending the test process.
    RestartHooks hooks() {
        return {[this](const platform::RestartCommand& c) {
                    events.push_back("exec " + c.arguments.back());
                    return Error("the stand-in starts nothing");
                },
                [this](const Error& e) { events.push_back("exit after " + e.message()); }};
    }
    platform::RestartCommand command;
    // One list for the hooks and the installed callback, so their order can be checked as well.
    std::vector<std::string> events;
};

TEST_F(Updater, CheckedDownloadedAndVerifiedPackageReplacesTheProgramAndEndsIt) {
    // A real executable that exits with 1, where the copied /bin/true exits with 0, so running the
    // replaced file later tells which one is in place.
    const std::string package = test::read_file("/bin/false");
    server_.put_package(kPackagePath, package);
    const ReleaseInfo offered = release_of(package);
    // The signature goes into the JSON text unescaped, which works because Base64 has no
    // characters that need escaping.
    server_.set_release(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":")" + offered.url +
                        R"(","signature":")" + offered.signature + R"("}}})");
    Program program(dir_);

    // The outer value is the successful check, the inner one the release it offers.
    const ReleaseInfo release = check_release(endpoint(), settings_).value().value();
    const std::string bytes = download_package(release.url, {}, settings_).value();
    // The installed callback has to run after the replacement and before the restart, as the
    // recorded events confirm.
    Status done = install_and_restart(release, bytes, settings_, program.command,
                                      [&] { program.events.push_back("installed"); }, program.hooks());

    ASSERT_TRUE(done.ok()) << done.error().chain();
    // Even though the restart started nothing, the process is ended.
    EXPECT_EQ(program.events, (std::vector<std::string>{"installed", "exec --background",
                                                        "exit after the stand-in starts nothing"}));
    EXPECT_EQ(test::read_file(program.command.executable), package);
    EXPECT_EQ(test::run_program({program.command.executable.string()}), 1);
}

TEST_F(Updater, RefusedPackagesLeaveTheProgramAndDoNotRestart) {
    const std::string old_bytes = test::read_file("/bin/true");
    const std::string elf = test::read_file("/bin/false");
    const std::string script = "#!/bin/sh\nexit 0\n";
    // Signed for 1.0.1 and then announced as 1.0.0, so the signature itself is genuine and only
    // the version differs.
    ReleaseInfo other_version = release_of(elf, "1.0.1");
    other_version.version = "1.0.0";
    struct Case {
        const char* name;
        std::string bytes;
        ReleaseInfo release;
        UpdaterFailure failure;
    };
    // The script carries a valid signature and gets past that step, so its refusal as an install
    // failure shows that the file format is checked separately.
    const std::vector<Case> cases = {
        {"signed for another version", elf, other_version, UpdaterFailure::kSignature},
        {"bytes changed after signing", elf + "x", release_of(elf), UpdaterFailure::kSignature},
        {"signed but no executable of this platform", script, release_of(script), UpdaterFailure::kInstall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and program for each case, so a replacement made by one cannot affect
        // the next.
        test::TempDir dir;
        Program program(dir);
        Status done = install_and_restart(c.release, c.bytes, settings_, program.command,
                                          [&] { program.events.push_back("installed"); }, program.hooks());
        EXPECT_EQ(failure_of(done), c.failure);
        // Neither the installed callback nor a hook may have run: a refusal must leave the running
        // process going.
        EXPECT_TRUE(program.events.empty());
        EXPECT_EQ(test::read_file(program.command.executable), old_bytes);
    }
}

}  // namespace
}  // namespace qm
