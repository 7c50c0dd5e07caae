/*
 * Formats the local clock as a run of digits and sets module-level globals at start-up. Each init
 * function assigns separate globals, so they do not depend on one another's order.
 */
#include "contentkit/timestamp.h"

#include <cstdio>

#include "platform/datetime.h"

namespace contentkit {

int32_t moduleMarker = 0;
std::string persistFileIid;
std::string enumVariantIid;

std::string timestamp_text(bool insert_underscore) {
  const platform::CivilTime t = platform::local_now();
  char buf[48];
  // %02d is a minimum width, so 48 bytes leaves room beyond the usual 15 characters and
  // terminator; snprintf truncates rather than overflows.
  std::snprintf(buf, sizeof buf, "%d%02d%02d%s%02d%02d%02d", t.year, t.month, t.day, insert_underscore ? "_" : "",
                t.hour, t.minute, t.second);
  return buf;
}

void init_module_marker() { moduleMarker = 1234; }

void init_interface_ids() {
  static const unsigned char persist[16] = {0x0B, 0x01, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  static const unsigned char enum_variant[16] = {0x04, 0x04, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  // Assigning with an explicit length keeps the zero bytes, where a C-string assignment would stop
  // at the first one.
  persistFileIid.assign(reinterpret_cast<const char*>(persist), 16);
  enumVariantIid.assign(reinterpret_cast<const char*>(enum_variant), 16);
}

void init_empty_module() {}

}  // namespace contentkit
