/*
 * Turns raw index keys into their normalised form and orders normalised keys. A key is a run of
 * fixed-width parts in the order of slot.keyFieldTypes, and keyPartSize gives each part's width.
 * normaliseIndexKey and compareIndexKeys walk the same offsets and both stop at the first part
 * that would run past keySize. Only text parts change under normalisation, so both keys must be
 * normalised under the same slot before they are compared.
 */
#include "recordstore/index_key.h"

#include <cmath>
#include <cstring>

#include "recordstore/phonetic_table.h"

namespace recordstore {

namespace {

// Key parts sit at any byte offset, so memcpy reads them without alignment and in host byte order.
template <typename T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Numbers in order, every NaN equal to the others and above all numbers.
int compareReal(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return threeWay(a, b);
}

// A negative day count holds the time of day as a positive fraction going
// back from midnight; map it onto a line that runs in time order.
double dateInTimeOrder(double d) {
  if (d >= 0 || std::isnan(d)) return d;
  // For example, -3.25 gives -3 - (-0.25) = -2.75, and -3.75 gives -2.25, so the later time of the
  // same day sorts higher; -3.0 stays -3.0.
  double c = std::ceil(d);
  return c - (d - c);
}

bool isLeadByte(std::uint8_t c) { return c >= 0x80; }

// GBK text of at most `width` bytes ending at a NUL: double-byte characters
// compare as one unit above every single byte.
int compareText(const std::uint8_t* a, const std::uint8_t* b, int width) {
  // A unit is one byte, or a lead byte of at least 0x81 (not 0xFF) with a nonzero trail byte
  // inside the width. The 0x10000 bit puts every pair above any single byte: "A" (0x41) sorts
  // below the pair B0 A1 (0x1B0A1).
  auto unitAt = [width](const std::uint8_t* s, int i, int& len) -> std::uint32_t {
    if (i >= width || s[i] == 0) {
      len = 0;
      return 0;
    }
    if (s[i] >= 0x81 && s[i] != 0xFF && i + 1 < width && s[i + 1] != 0) {
      len = 2;
      return 0x10000u | (std::uint32_t(s[i]) << 8) | s[i + 1];
    }
    len = 1;
    return s[i];
  };
  int i = 0;
  for (;;) {
    int la, lb;
    std::uint32_t ua = unitAt(a, i, la), ub = unitAt(b, i, lb);
    // When both end together, the result is 0.
    if (la == 0 || lb == 0) return threeWay(la, lb);  // the text that ends first sorts first
    if (ua != ub) return threeWay(ua, ub);
    i += la;
  }
}

void normaliseText(const std::uint8_t* src, std::uint8_t* dst, int width, const IndexSlot& slot) {
  // Zero-filling first pads the output with NULs when dropped spaces make it shorter than the
  // input.
  std::memset(dst, 0, width);
  const bool dropSpaces = slot.keyFlags & kKeyDropSpaces;
  const bool upper = slot.keyFlags & kKeyUpperCase;
  const bool phonetic = slot.conversionMode == kConvertPhonetic || slot.conversionMode == kConvertPhoneticFolded;
  int o = 0;
  for (int i = 0; i < width && src[i] != 0;) {
    std::uint8_t c = src[i];
    bool pair = isLeadByte(c) && i + 1 < width && src[i + 1] != 0;
    // Spaces are dropped before upper-casing is looked at; the byte pair A1 A1 is dropped as a
    // whole, as well as the single byte 0x20.
    if (dropSpaces && c == 0x20) {
      ++i;
    } else if (dropSpaces && pair && c == 0xA1 && src[i + 1] == 0xA1) {
      i += 2;
    } else if (upper && c >= 'a' && c <= 'z') {
      dst[o++] = c - 32;
      ++i;
    } else if (pair) {
      // A code splits into a first code in its low byte and a second code in its high byte. In
      // folded mode the first code is folded with context 0, and the folded first code is the
      // context for the second. Each code is written as 0xB0 plus the code. A pair for which
      // phoneticCodeOf gives 0 is copied unchanged.
      std::uint16_t code = phonetic ? phoneticCodeOf(c, src[i + 1]) : 0;
      if (code != 0) {
        int first = code & 0xFF, second = code >> 8;
        if (slot.conversionMode == kConvertPhoneticFolded) {
          first = foldPhoneticCode(first, 0);
          second = foldPhoneticCode(second, first);
        }
        dst[o++] = std::uint8_t(0xB0 + first);
        dst[o++] = std::uint8_t(0xB0 + second);
      } else {
        dst[o++] = c;
        dst[o++] = src[i + 1];
      }
      i += 2;
    } else if (isLeadByte(c)) {
      // A lead byte without its trail byte ends the field.
      dst[o++] = c;
      break;
    } else {
      dst[o++] = c;
      ++i;
    }
  }
}

}  // namespace

// The widths match the loads in compareIndexKeys: types 1 and 7 take one byte, 2 takes two bytes,
// 4, 6 and 8 take eight bytes, and every other non-negative type takes four; -12 gives 12.
std::int32_t keyPartSize(std::int32_t type) {
  if (type < 0) return -type;
  switch (type) {
    case 1: case 7: return 1;
    case 2: return 2;
    case 4: case 6: case 8: return 8;
    default: return 4;
  }
}

int foldPhoneticCode(int x, int context) {
  if (x == 0) return 0;
  // These context-dependent folds win over the table below, so foldPhoneticCode(50, 16) gives 39
  // while foldPhoneticCode(50, 0) gives 50.
  if (context == 15 || context == 16 || context == 17 || context == 22) {
    if (x == 50) return 39;
    if (x == 55) return 54;
    if (x == 44) return 42;
  }
  switch (x) {
    case 1: return 19;
    case 2: return 20;
    case 3: return 21;
    case 11: return 10;
    case 47: return 48;
    case 49: return 39;
    case 31: return 25;
    default: break;
  }
  if (context == 10 && x == 55) return 54;
  if (context == 22 && x == 26) return 42;
  return x;
}

const std::uint8_t* normaliseIndexKey(const std::uint8_t* raw, std::uint8_t* out, const IndexSlot& slot) {
  const int fields = slot.keyFieldCount < kMaxKeyFields ? slot.keyFieldCount : kMaxKeyFields;
  bool anyText = false;
  for (int f = 0; f < fields; ++f) anyText |= slot.keyFieldTypes[f] < 0;
  // The mask 3 covers both key flags. Without a text part, or with mode kConvertNone and no flag
  // set, the raw bytes already are the normal form and no copy is made.
  if (!anyText || (slot.conversionMode == kConvertNone && (slot.keyFlags & 3) == 0)) return raw;

  std::memset(out, 0, slot.keySize);
  int offset = 0;
  for (int f = 0; f < fields; ++f) {
    int size = keyPartSize(slot.keyFieldTypes[f]);
    if (size > slot.keySize - offset) break;  // never read or write past the key
    // Any bytes after the last part that fits stay zero in out.
    if (slot.keyFieldTypes[f] < 0)
      normaliseText(raw + offset, out + offset, size, slot);
    else
      std::memcpy(out + offset, raw + offset, size);
    offset += size;
  }
  return out;
}

int compareIndexKeys(const std::uint8_t* a, const std::uint8_t* b, const IndexSlot& slot) {
  const int fields = slot.keyFieldCount < kMaxKeyFields ? slot.keyFieldCount : kMaxKeyFields;
  int offset = 0;
  for (int f = 0; f < fields; ++f) {
    const std::int32_t type = slot.keyFieldTypes[f];
    const int size = keyPartSize(type);
    if (size > slot.keySize - offset) break;
    const std::uint8_t *pa = a + offset, *pb = b + offset;
    int r;
    // The first part that differs decides, and later parts are not read. Type 7 treats every
    // nonzero byte as equal, and type 9 compares unsigned. A non-negative type not listed here
    // compares equal and is skipped.
    switch (type) {
      case 1: r = threeWay(pa[0], pb[0]); break;
      case 2: r = threeWay(load<std::int16_t>(pa), load<std::int16_t>(pb)); break;
      case 3: r = threeWay(load<std::int32_t>(pa), load<std::int32_t>(pb)); break;
      case 4: r = threeWay(load<std::int64_t>(pa), load<std::int64_t>(pb)); break;
      case 5: r = compareReal(load<float>(pa), load<float>(pb)); break;
      case 6: r = compareReal(load<double>(pa), load<double>(pb)); break;
      case 7: r = threeWay(pa[0] != 0, pb[0] != 0); break;
      case 8: r = compareReal(dateInTimeOrder(load<double>(pa)), dateInTimeOrder(load<double>(pb))); break;
      case 9: r = threeWay(load<std::uint32_t>(pa), load<std::uint32_t>(pb)); break;
      default: r = type < 0 ? compareText(pa, pb, size) : 0; break;
    }
    if (r != 0) return r;
    offset += size;
  }
  return 0;
}

}  // namespace recordstore
