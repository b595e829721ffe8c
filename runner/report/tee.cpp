/*
 * Sends each report event to two formatters, and provides a sink that collects bytes in a shared
 * string. Every TeeFormatter call goes to the primary first and reaches the secondary only when
 * the primary succeeded, so a primary error leaves the secondary without that event. StringSink
 * appends into a string it shares with its creator, which any other holder of that string can
 * read.
 */
#include "report/tee.hpp"

#include "model/model.hpp"

namespace runner {

IoStatus StringSink::write_all(std::string_view bytes) {
    // Appending reports no error, so the status is always ok and flush has nothing to do.
    bytes_->append(bytes);
    return IoStatus::ok();
}

IoStatus TeeFormatter::on_discovery_start() {
    IoStatus status = primary_->on_discovery_start();
    if (status.is_ok()) status = secondary_->on_discovery_start();
    return status;
}

IoStatus TeeFormatter::on_test_listed(const TestDescriptor& descriptor, std::string_view kind) {
    IoStatus status = primary_->on_test_listed(descriptor, kind);
    if (status.is_ok()) status = secondary_->on_test_listed(descriptor, kind);
    return status;
}

IoStatus TeeFormatter::on_discovery_end(const DiscoveryCounts& counts) {
    IoStatus status = primary_->on_discovery_end(counts);
    if (status.is_ok()) status = secondary_->on_discovery_end(counts);
    return status;
}

IoStatus TeeFormatter::on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    IoStatus status = primary_->on_run_start(test_count, shuffle_seed);
    if (status.is_ok()) status = secondary_->on_run_start(test_count, shuffle_seed);
    return status;
}

IoStatus TeeFormatter::on_test_start(const TestDescriptor& descriptor) {
    IoStatus status = primary_->on_test_start(descriptor);
    if (status.is_ok()) status = secondary_->on_test_start(descriptor);
    return status;
}

// These hints return nothing, so both formatters always get them.
void TeeFormatter::on_start_follows_result() {
    primary_->on_start_follows_result();
    secondary_->on_start_follows_result();
}

void TeeFormatter::on_result_follows_result() {
    primary_->on_result_follows_result();
    secondary_->on_result_follows_result();
}

IoStatus TeeFormatter::on_test_timeout(const TestDescriptor& descriptor, Duration limit) {
    IoStatus status = primary_->on_test_timeout(descriptor, limit);
    if (status.is_ok()) status = secondary_->on_test_timeout(descriptor, limit);
    return status;
}

// Overriding on_test_finished rather than on_test_result hands both formatters the whole finished
// test, earlier attempts included.
IoStatus TeeFormatter::on_test_finished(const FinishedTest& finished, const ConsoleState& state) {
    IoStatus status = primary_->on_test_finished(finished, state);
    if (status.is_ok()) status = secondary_->on_test_finished(finished, state);
    return status;
}

IoResult<bool> TeeFormatter::on_run_end(const ConsoleState& state) {
    IoResult<bool> verdict = primary_->on_run_end(state);
    if (!verdict.is_ok()) return verdict;
    // The secondary's error is returned, but its verdict is dropped: a primary false with a
    // secondary true still gives false.
    IoResult<bool> second = secondary_->on_run_end(state);
    if (!second.is_ok()) return second.error();
    return verdict;
}

IoStatus TeeFormatter::on_merged_doctest_times(double total, double compilation) {
    IoStatus status = primary_->on_merged_doctest_times(total, compilation);
    if (status.is_ok()) status = secondary_->on_merged_doctest_times(total, compilation);
    return status;
}

}  // namespace runner
