/*
 * Carries the failure category in the integer code of an Error and reads it back from there.
 * Adding a cause rewrites the code on each level of its chain, and reading asks for a signature
 * failure first, before testing the code's range.
 */
#include "updates/updater_failure.h"

#include <vector>

#include "platform/minisign.h"

namespace qm {
namespace {

constexpr int kFirst = static_cast<int>(UpdaterFailure::kSetup);
constexpr int kLast = static_cast<int>(UpdaterFailure::kInstall);

// The same chain of messages with `code` on every level.
Error recoded(const Error& error, int code) {
    std::vector<const std::string*> messages;
    for (const Error* e = &error; e != nullptr; e = e->inner()) messages.push_back(&e->message());
    Error out(*messages.back(), code);
    // Builds from the innermost message outwards: for A caused by B caused by C, it starts with C,
    // wraps it in B, then in A.
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) out = Error::wrap(**it, std::move(out));
    return out;
}

}  // namespace

Error updater_error(UpdaterFailure kind, std::string message) { return Error(std::move(message), static_cast<int>(kind)); }

Error updater_error(UpdaterFailure kind, std::string message, const Error& cause) {
    return Error::wrap(std::move(message), recoded(cause, static_cast<int>(kind)));
}

std::optional<UpdaterFailure> updater_failure(const Error& error) {
    if (const auto signature = platform::signature_failure(error)) {
        using platform::SignatureFailure;
        const bool key = *signature == SignatureFailure::kKeyMissing || *signature == SignatureFailure::kKeyFormat;
        return key ? UpdaterFailure::kKey : UpdaterFailure::kSignature;
    }
    // The enumerators count up by one, so kFirst and kLast must remain the lowest and highest.
    if (error.code() < kFirst || error.code() > kLast) return std::nullopt;
    return static_cast<UpdaterFailure>(error.code());
}

}  // namespace qm
