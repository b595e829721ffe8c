/*
 * Tests the capture buffer alone and the stream capture built on it. A CaptureBuffer is checked
 * for whole writes from many threads and for close. std::cout, std::cerr, std::clog, print_out and
 * print_err are checked to land in the calling thread's buffer in write order, to leave other
 * threads alone, and to pass their buffer on to threads started with start_thread or the standard
 * library. Stream tests go through console(), which redirects the standard streams into string
 * buffers before installing the capture. The thread-start hook is process-wide and stays installed
 * once a test installs it.
 */
#include "run/capture.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "console/entry.hpp"
#include "run/failure.hpp"
#include "run/thread.hpp"

namespace runner {
namespace {

// Stand-ins for the console: the standard streams' buffers are swapped for
// string buffers before the capture is installed, so what the capture passes
// through to the "original" buffers can be read back. Writes to them happen
// under the stream locks, which is also how they are read here.
struct Console {
    // cout passes through to out, cerr to err and clog to log; take_err returns err followed by
    // log, so it cannot show how uncaptured cerr and clog writes interleave.
    std::stringbuf out;
    std::stringbuf err;
    std::stringbuf log;

    // Reads and clears under stdout_lock, the lock the capture holds when it passes a write
    // through, so a take never overlaps such a write.
    std::string take_out() {
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        std::string s = out.str();
        out.str("");
        return s;
    }
    std::string take_err() {
        std::lock_guard<std::recursive_mutex> guard(stderr_lock());
        std::string s = err.str() + log.str();
        err.str("");
        log.str("");
        return s;
    }
};

Console& console() {
    // Built once and never destroyed, so the swapped-in string buffers stay valid for every later
    // write, including any made while the process ends.
    static Console* c = [] {
        auto* made = new Console;
        // The buffers are swapped before install_stream_capture, so they become the original
        // buffers that uncaptured writes reach.
        std::cout.rdbuf(&made->out);
        std::cerr.rdbuf(&made->err);
        std::clog.rdbuf(&made->log);
        install_stream_capture();
        install_stream_capture();  // a second install changes nothing
        return made;
    }();
    // Every call drains what earlier tests left, so each test reads only its own console output.
    c->take_out();
    c->take_err();
    return *c;
}

TEST(CaptureBuffer, KeepsWholeWritesFromManyThreads) {
    CaptureBuffer buffer;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&buffer, t] {
            // 4 threads × 500 appends × 8 bytes gives 16000 bytes, and each append is one letter
            // repeated 8 times.
            for (int i = 0; i < 500; ++i) buffer.append(std::string(8, static_cast<char>('a' + t)));
        });
    }
    for (std::thread& w : writers) w.join();
    const std::string bytes = buffer.contents();
    ASSERT_EQ(bytes.size(), 4u * 500u * 8u);
    // Every append is 8 bytes long, so each 8-byte block must be a single letter; a mixed block
    // means two appends interleaved.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        EXPECT_EQ(bytes.substr(i, 8), std::string(8, bytes[i])) << "a write was torn at " << i;
    }
    EXPECT_FALSE(buffer.poisoned());
    // The buffer is open and not poisoned, so the failure hook's read must match contents().
    EXPECT_EQ(buffer.try_contents(std::chrono::milliseconds(10)), bytes);
}

TEST(CaptureBuffer, TheFailureHookGetsNothingFromAClosedBuffer) {
    // A closed buffer's test has been reported; a thread it left behind that
    // fails later must not bring that output out again as its own.
    CaptureBuffer buffer;
    EXPECT_TRUE(buffer.append("earlier test's output\n"));
    buffer.close();
    // The lock is free, yet closing alone makes try_contents give nothing, while contents() still
    // returns the bytes.
    EXPECT_EQ(buffer.try_contents(std::chrono::milliseconds(10)), std::nullopt);
    EXPECT_EQ(buffer.contents(), "earlier test's output\n");
}

TEST(StreamCapture, StandardStreamsGoToTheThreadsBufferInWriteOrder) {
    Console& c = console();
    auto buffer = std::make_shared<CaptureBuffer>();
    set_capture(buffer);
    // No write is flushed, so the expected text holds only if each write reaches the buffer at
    // once and in order.
    std::cout << "out1 ";  // no flush: nothing may be held back
    std::cerr << "err1 ";
    std::cout << 42 << ' ';
    std::clog << "log1 ";
    std::cout.put('x').write("yz", 2);
    std::cout << std::endl;
    print_err("print_err ");
    print_out("print_out\n");
    std::cerr << std::flush;
    set_capture(nullptr);

    // cout, cerr and clog text and the print operations all share one buffer, in the order
    // written.
    EXPECT_EQ(buffer->contents(), "out1 err1 42 log1 xyz\nprint_err print_out\n");
    EXPECT_EQ(c.take_out(), "");
    EXPECT_EQ(c.take_err(), "");

    // With the slot empty again, the streams reach their original buffers.
    std::cout << "to console" << std::endl;
    std::cerr << "to error";
    EXPECT_EQ(c.take_out(), "to console\n");
    EXPECT_EQ(c.take_err(), "to error");
    EXPECT_EQ(buffer->contents(), "out1 err1 42 log1 xyz\nprint_err print_out\n");
}

TEST(StreamCapture, OtherThreadsAreUnaffected) {
    Console& c = console();
    auto buffer = std::make_shared<CaptureBuffer>();
    set_capture(buffer);
    std::thread plain([] { std::cout << "from a thread without a buffer\n"; });
    plain.join();
    std::cout << "captured\n";
    set_capture(nullptr);
    EXPECT_EQ(buffer->contents(), "captured\n");
    EXPECT_EQ(c.take_out(), "from a thread without a buffer\n");
}

TEST(StreamCapture, ConcurrentThreadsKeepTheirOwnBytesInOrder) {
    console();
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<SharedCapture> buffers;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) buffers.push_back(std::make_shared<CaptureBuffer>());
    for (int t = 0; t < kThreads; ++t) {
        // Each thread owns its buffer and alternates cout (even lines) and cerr (odd lines), so
        // its buffer must hold all 300 lines in order.
        threads.emplace_back([t, buffer = buffers[t]] {
            set_capture(buffer);
            for (int i = 0; i < kLines; ++i) {
                if (i % 2 == 0) {
                    std::cout << "t" << t << " line " << i << "\n";
                } else {
                    std::cerr << "t" << t << " line " << i << "\n";
                }
            }
            set_capture(nullptr);
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string expected;
        for (int i = 0; i < kLines; ++i) expected += "t" + std::to_string(t) + " line " + std::to_string(i) + "\n";
        EXPECT_EQ(buffers[t]->contents(), expected) << "thread " << t;
    }
}

TEST(ThreadStartHook, StartedThreadsInheritTheStartersBuffer) {
    Console& c = console();
    auto buffer = std::make_shared<CaptureBuffer>();

    // Installing the hook cannot be undone, so this case only runs when no earlier test has
    // installed it.
    if (!thread_start_hook_installed()) {
        // Before the hook, a started thread begins without a buffer.
        set_capture(buffer);
        // Without the hook the started thread has an empty slot, so its line reaches the console.
        start_thread("early", [] { std::cout << "early\n"; }).join();
        set_capture(nullptr);
        EXPECT_EQ(buffer->contents(), "");
        EXPECT_EQ(c.take_out(), "early\n");
    }

    install_thread_start_hook();
    ASSERT_TRUE(thread_start_hook_installed());
    set_capture(buffer);
    std::cout << "starter\n";
    start_thread("child", [] {
        std::cout << "child\n";
        // The grandchild inherits from the child, which inherited from the starter.
        start_thread("grandchild", [] { print_err("grandchild\n"); }).join();
        std::cerr << "child again\n";
    }).join();
    // Threads made with the standard library inherit as well, and hand the
    // buffer on to theirs.
    std::thread([] {
        std::cout << "plain thread\n";
        std::jthread([] { print_out("jthread in it\n"); }).join();
    }).join();
    std::cout << "starter again\n";
    // The starter keeps its buffer.
    EXPECT_EQ(current_capture(), buffer);
    set_capture(nullptr);

    EXPECT_EQ(buffer->contents(),
              "starter\nchild\ngrandchild\nchild again\nplain thread\njthread in it\nstarter again\n");
    EXPECT_EQ(c.take_out(), "");

    // A starter without a buffer hands none on.
    start_thread("uncaptured", [] { std::cout << "uncaptured child\n"; }).join();
    std::thread([] { std::cout << "uncaptured plain thread\n"; }).join();
    EXPECT_EQ(c.take_out(), "uncaptured child\nuncaptured plain thread\n");
}

TEST(StreamCapture, AClosedBufferSendsLaterWritesToTheRealStreams) {
    Console& c = console();
    auto buffer = std::make_shared<CaptureBuffer>();
    set_capture(buffer);
    std::cout << "before ";
    EXPECT_TRUE(buffer->append("direct "));
    buffer->close();
    EXPECT_TRUE(buffer->closed());
    // After close, appends are refused and later stream writes on this thread go to the real
    // streams.
    EXPECT_FALSE(buffer->append("refused "));
    std::cout << "after" << std::flush;
    std::cerr << "late error";
    set_capture(nullptr);
    EXPECT_EQ(buffer->contents(), "before direct ");
    EXPECT_EQ(c.take_out(), "after");
    EXPECT_EQ(c.take_err(), "late error");
}

TEST(ThreadStartHook, ThreadsCarryTheirNameIntoFailureReports) {
    console();
    // Names this thread the way the entry does; the check that its name is "main" depends on it.
    prepare_entry_thread();  // as the entry names its thread
    install_thread_start_hook();
    auto buffer = std::make_shared<CaptureBuffer>();
    set_capture(buffer);
    std::string named;
    std::string unnamed;
    start_thread("helper", [&] {
        // The failure report is written into the buffer the helper inherited, and it must start
        // with the thread's name line.
        named = current_thread_name();
        (void)catch_failure([] { fail("helper failed"); });
    }).join();
    // An empty name is reported as "<unnamed>".
    start_thread("", [&] { unnamed = current_thread_name(); }).join();
    set_capture(nullptr);

    EXPECT_EQ(named, "helper");
    EXPECT_EQ(unnamed, "<unnamed>");
    EXPECT_EQ(current_thread_name(), "main");
    const std::string bytes = buffer->contents();
    EXPECT_EQ(bytes.rfind("\nthread 'helper' (", 0), 0u) << bytes;
    EXPECT_NE(bytes.find(":\nhelper failed\n"), std::string::npos) << bytes;
}

TEST(ThreadStartHook, AnEndedThreadNoLongerHoldsItsCaptureBuffer) {
    console();
    install_thread_start_hook();
    auto buffer = std::make_shared<CaptureBuffer>();
    const std::weak_ptr<CaptureBuffer> watch = buffer;
    set_capture(buffer);
    // Drops the local reference, so only the slot and the threads started from it can keep the
    // buffer alive.
    buffer.reset();
    bool captured_inside = false;
    start_thread("short-lived", [&] { captured_inside = current_capture() != nullptr; }).join();
    std::thread([&] { print_out("inherited"); }).join();
    // Clearing the slot releases the last reference the starter holds; the buffer can only stay
    // alive if an ended thread still holds one.
    set_capture(nullptr);
    EXPECT_TRUE(captured_inside);
    // Nothing but the ended threads could still hold the buffer.
    EXPECT_TRUE(watch.expired()) << "an ended thread still holds its capture buffer";
}

}  // namespace
}  // namespace runner
