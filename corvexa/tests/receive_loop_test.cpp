// Line cutting and flushing of the receive side, fed through its queue directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "pty_pair.h"
#include "serial/receive_loop.h"

using namespace corvexa;
using namespace std::chrono_literals;
using corvexa::test::wait_for;

namespace {

struct Sink {
  std::mutex mutex;
  std::vector<QByteArray> pieces;
  std::vector<std::uint32_t> ids;
  OnData callback() {
    return [this](QByteArray d, std::int64_t, std::uint32_t id) {
      std::lock_guard lk(mutex);
      pieces.push_back(std::move(d));
      ids.push_back(id);
    };
  }
  std::vector<QByteArray> snapshot() {
    std::lock_guard lk(mutex);
    return pieces;
  }
  std::size_t count() {
    std::lock_guard lk(mutex);
    return pieces.size();
  }
};

using Pieces = std::vector<QByteArray>;

}  // namespace

TEST(ReceiveLoop, CutsAtTheFirstLfElseTheFirstCr) {
  struct Case {
    std::vector<QByteArray> chunks;
    Pieces pieces;
  };
  const Case cases[] = {
      {{"AB\r\nCD"}, {"AB\r\n", "CD"}},
      {{"AB\rCD"}, {"AB\r", "CD"}},
      {{"AB\rCD\nEF"}, {"AB\rCD\n", "EF"}},
      {{"l1\nl2\nl3\n"}, {"l1\n", "l2\n", "l3\n"}},
      {{"A", "B", "C\n"}, {"ABC\n"}},
  };
  for (const auto& c : cases) {
    auto queue = std::make_shared<ChunkQueue>();
    Sink sink;
    // Queue everything before the loop starts: it is then cut in one pass.
    for (const auto& chunk : c.chunks) ASSERT_EQ(queue->try_push(chunk), ChunkQueue::PushResult::Queued);
    ReceiveLoop loop(queue, sink.callback());
    loop.start();
    ASSERT_TRUE(wait_for([&] { return sink.count() == c.pieces.size(); }));
    std::this_thread::sleep_for(120ms);  // nothing more may follow
    EXPECT_EQ(sink.snapshot(), c.pieces);
    std::lock_guard lk(sink.mutex);
    for (std::size_t i = 1; i < sink.ids.size(); ++i) EXPECT_EQ(sink.ids[i], sink.ids[i - 1] + 1);
  }
}

TEST(ReceiveLoop, ACrAtTheEndWaitsForAnLfOrTheQuietTime) {
  auto queue = std::make_shared<ChunkQueue>();
  Sink sink;
  ReceiveLoopOptions options;
  options.flush_interval = 300ms;
  ReceiveLoop loop(queue, sink.callback(), options);
  loop.start();
  // The LF comes within the quiet time: one line end.
  queue->try_push("AB\r");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink.count(), 0u);
  queue->try_push("\nCD\r");
  ASSERT_TRUE(wait_for([&] { return sink.count() == 1; }));
  EXPECT_EQ(sink.snapshot(), Pieces{"AB\r\n"});
  // No LF follows: the lone CR still ends its line once the quiet time passes.
  ASSERT_TRUE(wait_for([&] { return sink.count() == 2; }));
  EXPECT_EQ(sink.snapshot(), (Pieces{"AB\r\n", "CD\r"}));
}

TEST(ReceiveLoop, HandsOverAtTheCapWithoutALineEnd) {
  auto queue = std::make_shared<ChunkQueue>();
  Sink sink;
  ReceiveLoopOptions options;
  options.flush_interval = 10s;  // only the cap can hand these over
  ReceiveLoop loop(queue, sink.callback(), options);
  loop.start();
  QByteArray sent;
  for (int i = 0; i < 30; ++i) {
    QByteArray chunk(5000, static_cast<char>('a' + i % 26));
    sent += chunk;
    ASSERT_NE(queue->try_push(chunk), ChunkQueue::PushResult::ReceiverGone);
  }
  ASSERT_TRUE(wait_for([&] { return sink.count() == 2; }));
  const auto pieces = sink.snapshot();
  EXPECT_EQ(pieces[0].size(), 64 * 1024);
  EXPECT_EQ(pieces[0] + pieces[1], sent.left(2 * 64 * 1024));
}

TEST(ReceiveLoop, RawBytesGoOutAtOnceAheadOfTheirRecords) {
  // One log for both callbacks (they run on the loop's one thread), so the
  // order in which a reader would see them is what is checked.
  std::mutex mutex;
  std::vector<std::pair<char, QByteArray>> log;
  const auto count = [&](char kind) {
    std::lock_guard lk(mutex);
    return std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.first == kind; });
  };
  auto queue = std::make_shared<ChunkQueue>();
  ReceiveLoopOptions options;
  options.flush_interval = 1h;  // the quiet-time cut never comes during this test
  ReceiveLoop loop(
      queue,
      [&](QByteArray d, std::int64_t, std::uint32_t) {
        std::lock_guard lk(mutex);
        log.emplace_back('r', std::move(d));
      },
      options,
      [&](const QByteArray& d) {
        std::lock_guard lk(mutex);
        log.emplace_back('b', d);
      });
  loop.start();
  // A device frame ends without a line end: its bytes go out raw while the
  // record still waits for the quiet time.
  const QByteArray frame = QByteArray::fromHex("cede0004a5c3eced");
  queue->try_push(frame);
  ASSERT_TRUE(wait_for([&] { return count('b') == 1; }));
  queue->try_push("AB\r\nCD");
  ASSERT_TRUE(wait_for([&] { return count('r') == 1; }));
  std::lock_guard lk(mutex);
  const std::vector<std::pair<char, QByteArray>> expected{
      {'b', frame}, {'b', "AB\r\nCD"}, {'r', frame + "AB\r\n"}};
  EXPECT_EQ(log, expected);
}

TEST(ReceiveLoop, ClosedQueueFlushesTheRestThenEnds) {
  auto queue = std::make_shared<ChunkQueue>();
  Sink sink;
  ReceiveLoop loop(queue, sink.callback());
  loop.start();
  queue->try_push("tail without end");
  queue->close_sender();
  ASSERT_TRUE(wait_for([&] { return loop.finished(); }));
  EXPECT_EQ(sink.snapshot(), Pieces{"tail without end"});
}

TEST(ReceiveLoop, StopDiscardsWhatIsBuffered) {
  auto queue = std::make_shared<ChunkQueue>();
  Sink sink;
  ReceiveLoopOptions options;
  options.flush_interval = 10s;
  ReceiveLoop loop(queue, sink.callback(), options);
  loop.start();
  queue->try_push("pending");
  std::this_thread::sleep_for(50ms);
  loop.stop();
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(queue->try_push("late"), ChunkQueue::PushResult::ReceiverGone);
}

TEST(ChunkQueue, FullQueueCallsBackWhenRoomIsMade) {
  ChunkQueue queue(2);
  std::atomic<int> calls{0};
  queue.set_space_callback([&] { ++calls; });
  EXPECT_EQ(queue.try_push("a"), ChunkQueue::PushResult::Queued);
  EXPECT_EQ(queue.try_push("b"), ChunkQueue::PushResult::Queued);
  EXPECT_EQ(queue.try_push("c"), ChunkQueue::PushResult::Full);
  QByteArray out;
  EXPECT_EQ(queue.pop(out, std::nullopt), ChunkQueue::PopResult::Chunk);
  EXPECT_EQ(out, "a");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(queue.pop(out, std::nullopt), ChunkQueue::PopResult::Chunk);
  EXPECT_EQ(calls.load(), 1);  // only after a push found it full
  EXPECT_EQ(queue.pop(out, std::chrono::steady_clock::now() + 20ms), ChunkQueue::PopResult::Timeout);
  queue.close_sender();
  EXPECT_EQ(queue.pop(out, std::nullopt), ChunkQueue::PopResult::Closed);
}

TEST(ReceiveLoop, AMarkComesAfterEverythingQueuedAheadOfItTheUnendedRestIncluded) {
  auto queue = std::make_shared<ChunkQueue>();
  Sink sink;
  ReceiveLoopOptions options;
  options.flush_interval = 1h;  // only the mark can hand the rest over
  std::atomic<std::size_t> atMark{0};
  std::atomic<int> calls{0};
  ASSERT_EQ(queue->try_push("l1\nl2"), ChunkQueue::PushResult::Queued);
  ASSERT_EQ(queue->try_push("\npart\rwait"), ChunkQueue::PushResult::Queued);
  ASSERT_EQ(queue->push_mark("held", std::make_shared<OnceCall>([&] {
              atMark = sink.count();
              ++calls;
            })),
            ChunkQueue::PushResult::Queued);
  ASSERT_EQ(queue->try_push("after\n"), ChunkQueue::PushResult::Queued);
  ReceiveLoop loop(queue, sink.callback(), options);
  loop.start();
  ASSERT_TRUE(wait_for([&] { return sink.count() == 5; }));
  EXPECT_EQ(sink.snapshot(), (Pieces{"l1\n", "l2\n", "part\r", "waitheld", "after\n"}));
  EXPECT_EQ(atMark.load(), 4u);
  EXPECT_EQ(calls.load(), 1);
}

TEST(ChunkQueue, AMarkIsCalledOnceWhateverBecomesOfIt) {
  std::atomic<int> calls{0};
  const auto mark = [&] { return std::make_shared<OnceCall>([&] { ++calls; }); };
  {
    // Past the room, and dropped with the queue when its receiver goes.
    ChunkQueue queue(1);
    ASSERT_EQ(queue.try_push("a"), ChunkQueue::PushResult::Queued);
    ASSERT_EQ(queue.push_mark("b", mark()), ChunkQueue::PushResult::Queued);
    EXPECT_EQ(calls.load(), 0);
    queue.close_receiver();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(queue.push_mark("", mark()), ChunkQueue::PushResult::ReceiverGone);
    EXPECT_EQ(calls.load(), 2);
  }
  {
    // A taker that knows no marks passes them, calling each.
    ChunkQueue queue;
    ASSERT_EQ(queue.push_mark("x", mark()), ChunkQueue::PushResult::Queued);
    ASSERT_EQ(queue.try_push("y"), ChunkQueue::PushResult::Queued);
    QByteArray out;
    EXPECT_EQ(queue.pop(out, std::nullopt), ChunkQueue::PopResult::Chunk);
    EXPECT_EQ(out, "x");
    EXPECT_EQ(queue.take_all(), std::deque<QByteArray>{});  // stops at the mark
    EXPECT_EQ(queue.pop(out, std::nullopt), ChunkQueue::PopResult::Chunk);
    EXPECT_EQ(out, "y");
    EXPECT_EQ(calls.load(), 3);
  }
}
