#include "report/report.hpp"

#include <mutex>

#include "platform/platform.hpp"
#include "runner/capture.hpp"

namespace runner {

namespace {

// Standard output without a terminal: bytes only, colour requests are
// declined so that no control codes ever reach a file or a pipe. Each write
// holds the process-wide standard-output lock, like every other writer of the
// real stream, so the failure hook can keep the console to itself.
class PlainStdoutSink final : public ReportSink {
public:
    IoStatus write_all(std::string_view bytes) override {
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        return platform::write_stdout(bytes);
    }
    IoStatus flush() override {
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        return platform::flush_stdout();
    }
    bool is_terminal() const override { return false; }
    IoResult<bool> set_foreground(std::uint32_t /*colour*/) override { return false; }
    IoResult<bool> reset_colours() override { return false; }
};

class WriteThroughSink final : public ReportSink {
public:
    explicit WriteThroughSink(std::unique_ptr<ReportSink> inner) : inner_(std::move(inner)) {}
    IoStatus write_all(std::string_view bytes) override {
        RUNNER_TRY(inner_->write_all(bytes));
        return inner_->flush();
    }
    IoStatus flush() override { return inner_->flush(); }
    bool is_terminal() const override { return inner_->is_terminal(); }
    IoResult<bool> set_foreground(std::uint32_t colour) override { return inner_->set_foreground(colour); }
    IoResult<bool> reset_colours() override { return inner_->reset_colours(); }

private:
    std::unique_ptr<ReportSink> inner_;
};

}  // namespace

std::unique_ptr<ReportSink> make_plain_stdout_sink() { return std::make_unique<PlainStdoutSink>(); }

std::unique_ptr<ReportSink> make_write_through_sink(std::unique_ptr<ReportSink> sink) {
    return std::make_unique<WriteThroughSink>(std::move(sink));
}

}  // namespace runner
