// A file read ahead on a thread of its own: the pieces handed out are the file's bytes in
// order, in the counts that reads one after the other would give, whatever the file's
// length against the piece; a read error is handed out where it came; the reading never
// runs more than ReadAhead::kPieces pieces ahead of the comparison; and it ends when the
// comparison stops early, even while it waits for a place.
#include "system/ReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "system/Platform.h"

namespace kelvara {
namespace {

constexpr std::size_t kPiece = 8192;
constexpr std::size_t kCount = 2048;  // asked of Next each time

char ByteAt(std::size_t offset) {
  return static_cast<char>(offset * 131 + offset / 251);
}

// A file of `size` bytes read piece by piece; the piece `failing` fails (-1: none).
struct FakeFile {
  std::size_t size;
  long failing = -1;
  std::atomic<long> piecesRead{0};
  std::atomic<long> piecesCompared{0};  // as the test says after each piece it used up
  std::atomic<long> mostAhead{0};       // pieces read beyond those compared, at most
  std::vector<char> space = std::vector<char>(ReadAhead::kPieces * kPiece);

  ReadAhead::Fill Fill() {
    return [this](char* buffer, std::size_t count) -> long {
      const long piece = piecesRead++;
      const long ahead = piece + 1 - piecesCompared.load();
      if (ahead > mostAhead.load()) mostAhead = ahead;
      if (piece == failing) return -1;
      const std::size_t from = static_cast<std::size_t>(piece) * count;
      const std::size_t n = from < size ? std::min(count, size - from) : 0;
      for (std::size_t i = 0; i < n; ++i) buffer[i] = ByteAt(from + i);
      return static_cast<long>(n);
    };
  }
};

TEST(ReadAhead, HandsOutTheFileInOrderWhateverItsLengthAgainstThePiece) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kCount, kPiece - 1, kPiece, kPiece + 1,
                           2 * kPiece, 7 * kPiece + 3}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    FakeFile file{size};
    ReadAhead ahead(Platform::System(), file.space.data(), kPiece, file.Fill());
    std::size_t offset = 0;
    for (;;) {
      const char* data = nullptr;
      const long got = ahead.Next(kCount, &data);
      ASSERT_GE(got, 0);
      ASSERT_EQ(static_cast<std::size_t>(got), std::min(kCount, size - offset));
      for (long i = 0; i < got; ++i) ASSERT_EQ(data[i], ByteAt(offset + i)) << offset + i;
      offset += static_cast<std::size_t>(got);
      file.piecesCompared = static_cast<long>(offset / kPiece);
      if (static_cast<std::size_t>(got) < kCount) break;
    }
    EXPECT_EQ(offset, size);
    const char* data = nullptr;
    EXPECT_EQ(ahead.Next(kCount, &data), 0) << "after the end, nothing";
    // A short piece ends the reading: one read past a whole last piece, none past a short one.
    EXPECT_EQ(file.piecesRead.load(), static_cast<long>(size / kPiece + 1));
    EXPECT_LE(file.mostAhead.load(), ReadAhead::kPieces);
  }
}

TEST(ReadAhead, AReadErrorIsHandedOutWhereItCame) {
  for (long failing : {0L, 1L, 4L}) {
    SCOPED_TRACE("piece " + std::to_string(failing) + " fails");
    FakeFile file{10 * kPiece, failing};
    ReadAhead ahead(Platform::System(), file.space.data(), kPiece, file.Fill());
    std::size_t offset = 0;
    const char* data = nullptr;
    long got;
    while ((got = ahead.Next(kCount, &data)) > 0) offset += static_cast<std::size_t>(got);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(offset, static_cast<std::size_t>(failing) * kPiece);
    EXPECT_EQ(ahead.Next(kCount, &data), -1) << "the error stays";
  }
}

TEST(ReadAhead, AComparisonThatStopsEarlyEndsTheReadingThatWaitsForAPlace) {
  FakeFile file{100 * kPiece};
  {
    ReadAhead ahead(Platform::System(), file.space.data(), kPiece, file.Fill());
    const char* data = nullptr;
    ASSERT_EQ(ahead.Next(kCount, &data), static_cast<long>(kCount));
    // The reading fills every place and waits; the end of the comparison ends it.
    for (int round = 0; round < 5000 && file.piecesRead.load() < ReadAhead::kPieces; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(file.piecesRead.load(), ReadAhead::kPieces);
  }
  EXPECT_EQ(file.piecesRead.load(), ReadAhead::kPieces) << "nothing read after the end";
}

}  // namespace
}  // namespace kelvara
