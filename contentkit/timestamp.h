// The current local date and time as a run of digits, and the start-up
// initialisers of the content kit's modules.
#pragma once
#include <cstdint>
#include <string>

namespace contentkit {

// "YYYYMMDDhhmmss" (14 characters), or "YYYYMMDD_hhmmss" with the underscore,
// all fields from one reading of platform::local_now() (replaceable in tests
// with platform::set_clock_for_tests). Every field but the year has two digits.
std::string timestamp_text(bool insert_underscore = false);

// Module-level values set at start-up. Nothing in the suite reads them; they
// are kept so both programs start the same way.
extern int32_t moduleMarker;
extern std::string persistFileIid;  // 16 bytes
extern std::string enumVariantIid;  // 16 bytes

void init_module_marker();   // moduleMarker := 1234
void init_interface_ids();   // the two 16-byte interface identifiers
void init_empty_module();    // nothing to do

}  // namespace contentkit
