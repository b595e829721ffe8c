#include "runner/report.hpp"

#include "platform/platform.hpp"

namespace runner {

namespace {

// Standard output without a terminal: bytes only, colour requests are
// declined so that no control codes ever reach a file or a pipe.
class PlainStdoutSink final : public ReportSink {
public:
    IoStatus write_all(std::string_view bytes) override { return platform::write_stdout(bytes); }
    IoStatus flush() override { return platform::flush_stdout(); }
    bool is_terminal() const override { return false; }
    IoResult<bool> set_foreground(std::uint32_t /*colour*/) override { return false; }
    IoResult<bool> reset_colours() override { return false; }
};

}  // namespace

std::unique_ptr<ReportSink> make_plain_stdout_sink() { return std::make_unique<PlainStdoutSink>(); }

}  // namespace runner
