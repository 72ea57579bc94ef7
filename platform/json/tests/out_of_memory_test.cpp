// Out of memory must come back as an error value, never as an exception: the writer and reader
// are called from C callbacks that an exception must not cross. This binary replaces the global
// operator new so that allocations can be made to fail on demand.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace {

std::atomic<bool> fail_allocations{false};

// Every operator new throws std::bad_alloc while one of these is alive.
class OutOfMemory {
 public:
  OutOfMemory() { fail_allocations = true; }
  ~OutOfMemory() { fail_allocations = false; }
  OutOfMemory(const OutOfMemory&) = delete;
  OutOfMemory& operator=(const OutOfMemory&) = delete;
  OutOfMemory(OutOfMemory&&) = delete;
  OutOfMemory& operator=(OutOfMemory&&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
  if (fail_allocations) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

// g++ sees free() on a pointer that came from operator new, not that this operator new is malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}
#pragma GCC diagnostic pop

namespace platform::json {
namespace {

// Longer than std::string's inline buffer, so writing it has to allocate.
constexpr std::string_view kLongText =
    "a text long enough that the output buffer has to grow to hold it, twice over";

TEST(JsonOutOfMemory, WriterReportsItAsItsFirstError) {
  struct Case {
    std::string_view name;
    std::function<void(Writer&)> before;  // runs with memory available
    std::function<void(Writer&)> call;    // runs with every allocation failing
  };
  const auto none = [](Writer& /*w*/) {};
  const auto cases = std::to_array<Case>({
      {"string", none, [](Writer& w) { w.string(kLongText); }},
      {"key", [](Writer& w) { w.begin_object(); }, [](Writer& w) { w.key(kLongText); }},
      {"raw", none, [](Writer& w) { w.raw(R"(["a text long enough to need memory"])"); }},
      {"begin_array", none, [](Writer& w) { w.begin_array(); }},
      {"begin_object", [](Writer& w) { w.begin_array(); }, [](Writer& w) { w.begin_object(); }},
  });
  for (const auto& c : cases) {
    Writer writer(0);
    c.before(writer);
    bool threw = false;
    {
      const OutOfMemory no_memory;
      try {
        c.call(writer);
      } catch (...) {
        threw = true;
      }
    }
    EXPECT_FALSE(threw) << c.name;
    EXPECT_FALSE(writer.ok()) << c.name;
    writer.string("ignored after the error");
    const auto text = std::move(writer).finish();
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error().kind, WriteErrorKind::kInternal) << c.name;
  }
}

TEST(JsonOutOfMemory, ReadingAndWholeValueWritingReportIt) {
  const std::string text = R"({"name":"a text long enough to need memory","items":[1,2,3]})";
  const Value value = Value::parse(text);
  bool threw = false;
  std::expected<Value, ReadError> parsed;
  std::expected<std::string, WriteError> written;
  {
    const OutOfMemory no_memory;
    try {
      parsed = parse_strict(text);
      written = write_compact(value);
    } catch (...) {
      threw = true;
    }
  }
  ASSERT_FALSE(threw);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, ReadErrorKind::kInternal);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, WriteErrorKind::kInternal);
}

}  // namespace
}  // namespace platform::json
