// The state of the contract's requests that tests set and read.

#include <algorithm>

#include "support/collection_server.h"
#include "support/collection_server_state.h"

namespace qm::test {

// Sets and reads the state that the server's replies are built from. Each method holds the mutex
// that handle() also holds while routing, so a change never lands in the middle of a routed
// request, and the getters return copies that later requests do not alter. The withdrawals list
// stays sorted by sequence number, which lets this method number from its last entry: 1 for an
// empty list, 8 after a 7.
std::int64_t CollectionServer::add_withdrawal(const std::string& id, const std::string& fingerprint) {
    std::lock_guard lock(impl_->mu);
    auto& state = impl_->state;
    const std::int64_t seq = state.withdrawals.empty() ? 1 : state.withdrawals.back().seq + 1;
    state.withdrawals.push_back({id, fingerprint, seq});
    state.withdrawn_ids.insert(id);
    state.withdrawn_fingerprints.insert(fingerprint);
    return seq;
}

void CollectionServer::add_withdrawal_with_seq(const std::string& id, const std::string& fingerprint,
                                               std::int64_t seq) {
    std::lock_guard lock(impl_->mu);
    auto& list = impl_->state.withdrawals;
    // upper_bound finds the first entry with a greater number, so a repeated one goes after its
    // equals: 3 added to 1, 3, 5 lands just before the 5. Keeping the highest number last is what
    // add_withdrawal() depends on.
    auto at = std::upper_bound(list.begin(), list.end(), seq,
                               [](std::int64_t s, const ServerState::Withdrawal& w) { return s < w.seq; });
    list.insert(at, {id, fingerprint, seq});
}

void CollectionServer::set_withdrawal_page_size(std::size_t size) {
    std::lock_guard lock(impl_->mu);
    // A size of 0 is raised to 1, so the stored page size always has room for an item.
    impl_->state.withdrawal_page_size = std::max<std::size_t>(size, 1);
}

void CollectionServer::set_withdrawals_offered(bool offered) {
    std::lock_guard lock(impl_->mu);
    impl_->state.withdrawals_offered = offered;
}

std::vector<std::vector<CollectionServer::MetadataItem>> CollectionServer::metadata_batches() const {
    std::lock_guard lock(impl_->mu);
    return impl_->state.metadata_batches;
}

std::vector<std::string> CollectionServer::prompt_bodies() const {
    std::lock_guard lock(impl_->mu);
    return impl_->state.prompt_bodies;
}

std::vector<CollectionServer::Prompt> CollectionServer::stored_prompts() const {
    std::lock_guard lock(impl_->mu);
    return impl_->state.prompts;
}

void CollectionServer::mark_withdrawn_id(const std::string& id) {
    std::lock_guard lock(impl_->mu);
    // Adds no entry to the withdrawals list and uses up no sequence number, unlike
    // add_withdrawal().
    impl_->state.withdrawn_ids.insert(id);
}

void CollectionServer::mark_withdrawn_fingerprint(const std::string& fingerprint) {
    std::lock_guard lock(impl_->mu);
    impl_->state.withdrawn_fingerprints.insert(fingerprint);
}

void CollectionServer::set_client_policy(std::optional<std::string> json) {
    std::lock_guard lock(impl_->mu);
    impl_->state.client_policy = std::move(json);
}

void CollectionServer::set_release(std::optional<std::string> json) {
    std::lock_guard lock(impl_->mu);
    impl_->state.release = std::move(json);
}

void CollectionServer::put_package(const std::string& path, std::string bytes, bool content_length) {
    std::lock_guard lock(impl_->mu);
    // A second call with the same path replaces both the bytes and the length setting.
    impl_->state.packages[path] = {std::move(bytes), content_length};
}

}  // namespace qm::test
