/*
 * Tests timestamp_text, which formats one clock reading as fourteen zero-padded digits, or with an
 * underscore after the first eight when passed true. It also tests the module initialisers that
 * set global values. A test clock hook counts readings to prove that each call reads the clock
 * once.
 */
#include "contentkit/timestamp.h"

#include <gtest/gtest.h>

#include "platform/datetime.h"

using namespace contentkit;

TEST(Timestamp, FieldsAreFixedWidthFromOneReading) {
  // Single-digit fields and midnight check zero padding in every position.
  struct Case { platform::CivilTime at; const char *plain, *underscored; } cases[] = {
      {{2009, 1, 5, 7, 8, 9}, "20090105070809", "20090105_070809"},
      {{2026, 12, 14, 0, 0, 0}, "20261214000000", "20261214_000000"},
      {{1999, 12, 31, 23, 59, 59}, "19991231235959", "19991231_235959"},
  };
  for (const auto& c : cases) {
    int readings = 0;
    platform::set_clock_for_tests([&] {
      ++readings;
      return c.at;
    });
    EXPECT_EQ(timestamp_text(), c.plain);
    EXPECT_EQ(timestamp_text(true), c.underscored);
    // Two calls give two readings, so every field of one result comes from the same moment.
    EXPECT_EQ(readings, 2);
  }
  // An empty function restores the real clock, which must still give fourteen characters.
  platform::set_clock_for_tests({});
  EXPECT_EQ(timestamp_text().size(), 14u);
}

TEST(ModuleInitialisers, SetTheirValues) {
  init_module_marker();
  init_interface_ids();
  init_empty_module();
  EXPECT_EQ(moduleMarker, 1234);
  // The values are compared as sixteen-byte strings because they contain zero bytes that would end
  // a C string early.
  EXPECT_EQ(persistFileIid, std::string("\x0B\x01\0\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16));
  EXPECT_EQ(enumVariantIid, std::string("\x04\x04\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16));
}
