#include "zip/unzip/crc32.h"

#include <array>

#include "zip/little_endian.h"
#include "zip/unzip/streams.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define ZIP_CRC32_FOLDING 1
#else
#define ZIP_CRC32_FOLDING 0
#endif

namespace zip::crc32 {

namespace {

// ---------------------------------------------------------------------------------------------
// Slicing by sixteen: SliceTables[k][b] is the CRC register contribution of byte b followed by
// k zero bytes, so sixteen input bytes are folded with sixteen independent look-ups per step
// instead of sixteen dependent ones. SliceTables[0] is CrcTable.
constexpr int SliceCount = 16;
constexpr std::array<std::array<std::uint32_t, 256>, SliceCount> MakeSliceTables() {
    std::array<std::array<std::uint32_t, 256>, SliceCount> tables{};
    tables[0] = CrcTable;
    for (int k = 1; k < SliceCount; ++k) {
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t previous = tables[k - 1][b];
            tables[k][b] = (previous >> 8) ^ CrcTable[previous & 0xFF];
        }
    }
    return tables;
}
constexpr auto SliceTables = MakeSliceTables();

// ---------------------------------------------------------------------------------------------
// The folding constants, derived from the polynomial.
//
// Polynomials over GF(2) are held here in two ways. "Plain": bit d is the coefficient of x^d.
// "Reflected, top degree e": bit k is the coefficient of x^(e-k), so bit 0 is the highest
// degree. The CRC register is reflected with e = 31, and sixteen message bytes loaded into a
// 128-bit register are reflected with e = 127 (the first message bit, bit 0 of byte 0, is the
// highest power). A carry-less product of a value of top degree a and one of top degree b has
// top degree a + b; the constants below are stored with e = 32 (33 bits) so that a 64-bit
// operand of top degree 63 gives a product of top degree 95, and a 32-bit one of top degree 31
// a product of top degree 63.

constexpr std::uint64_t Reflect(std::uint64_t value, int width) {
    std::uint64_t result = 0;
    for (int i = 0; i < width; ++i) {
        if ((value >> i) & 1) result |= std::uint64_t{1} << (width - 1 - i);
    }
    return result;
}

// P(x), plain, with its x^32 term.
constexpr std::uint64_t PlainPolynomial = std::uint64_t{1} << 32 | Reflect(0xEDB88320u, 32);
static_assert(PlainPolynomial == 0x104C11DB7u);

// x^n mod P, plain (degree at most 31).
constexpr std::uint64_t PowerModP(int n) {
    std::uint64_t value = 1;
    for (int i = 0; i < n; ++i) {
        value <<= 1;
        if (value >> 32) value ^= PlainPolynomial;
    }
    return value;
}
static_assert(PowerModP(31) == std::uint64_t{1} << 31);
static_assert(PowerModP(32) == (PlainPolynomial ^ (std::uint64_t{1} << 32)));

// floor(x^64 / P), plain (degree exactly 32): the long division, one quotient bit per step. The
// 33 bits of the running remainder that can still meet P sit in `window`; x^64 has no lower
// terms, so each step brings in a zero.
constexpr std::uint64_t BarrettQuotient() {
    std::uint64_t window = std::uint64_t{1} << 32;  // x^64, seen from degree 64 down to 32
    std::uint64_t quotient = 0;
    for (int degree = 64; degree >= 32; --degree) {
        quotient <<= 1;
        if (window >> 32) {
            quotient |= 1;
            window ^= PlainPolynomial;
        }
        window <<= 1;
    }
    return quotient;
}

// The low 64 bits of a carry-less product, to check the quotient: mu * P must be x^64 plus a
// remainder of degree below 32, so its bits 32..63 are zero (bit 64, the x^64 term, falls off).
constexpr std::uint64_t CarrylessLow64(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    for (int i = 0; i < 64; ++i) {
        if ((b >> i) & 1) product ^= a << i;
    }
    return product;
}
static_assert(BarrettQuotient() >> 32 == 1);
static_assert(CarrylessLow64(BarrettQuotient(), PlainPolynomial) >> 32 == 0);

// A constant reflected with top degree 32.
constexpr std::uint64_t Reflected33(std::uint64_t plain) { return Reflect(plain, 33); }

// The same powers seen from the register side: one step of the bit-wise CRC register multiplies
// it by x mod P, and 0x80000000 is x^0 there (top degree 31), so n steps on it give x^n mod P
// reflected. Moved up one bit it must agree with the plain derivation above.
constexpr std::uint64_t RegisterPower(int n) {
    std::uint32_t value = 0x80000000u;
    for (int i = 0; i < n; ++i) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    return std::uint64_t{value} << 1;
}
static_assert(Reflected33(PowerModP(544)) == RegisterPower(544));
static_assert(Reflected33(PowerModP(480)) == RegisterPower(480));
static_assert(Reflected33(PowerModP(160)) == RegisterPower(160));
static_assert(Reflected33(PowerModP(64)) == RegisterPower(64));

// Folding a 128-bit register by D bits. The register holds V = E*x^64 + F: E, the earlier eight
// bytes, in the low 64 bits (top degree 127), and F, the later eight, in the high 64 bits (top
// degree 63 once moved down). The message after it is D bits long, so V must be multiplied by
// x^D: V*x^D = E*x^(64+D) + F*x^D. The carry-less product of E (taken as top degree 63) and K
// (top degree 32) has top degree 95; read in the 128-bit register (top degree 127) it counts
// x^32 more, so K = x^(64+D-32) mod P = x^(D+32) mod P for E and, by the same count,
// K = x^(D-32) mod P for F. Both products stay below bit 96.
constexpr std::uint64_t FoldEarlyConstant(int distance) { return Reflected33(PowerModP(distance + 32)); }
constexpr std::uint64_t FoldLateConstant(int distance) { return Reflected33(PowerModP(distance - 32)); }

// Four lanes of 16 bytes advance together by 512 bits; one lane advances by 128 bits.
constexpr std::uint64_t Fold512Early = FoldEarlyConstant(512);  // x^544 mod P
constexpr std::uint64_t Fold512Late = FoldLateConstant(512);    // x^480 mod P
constexpr std::uint64_t Fold128Early = FoldEarlyConstant(128);  // x^160 mod P
constexpr std::uint64_t Fold128Late = FoldLateConstant(128);    // x^96 mod P
// The reduction to 32 bits (see Reduce): x^96 and x^64 mod P, the quotient mu and P itself.
constexpr std::uint64_t Reduce96 = Reflected33(PowerModP(96));
constexpr std::uint64_t Reduce64 = Reflected33(PowerModP(64));
constexpr std::uint64_t Mu = Reflected33(BarrettQuotient());
constexpr std::uint64_t ReflectedPolynomial = Reflected33(PlainPolynomial);
static_assert(ReflectedPolynomial == (std::uint64_t{0xEDB88320u} << 1 | 1));
// A reduced remainder has no x^32 term, so the constants' bit 0 is clear and they fit 33 bits.
static_assert((Fold512Early | Fold512Late | Fold128Early | Fold128Late | Reduce96 | Reduce64) >> 33 == 0);
static_assert(((Fold512Early | Fold512Late | Fold128Early | Fold128Late | Reduce96 | Reduce64) & 1) == 0);

#if ZIP_CRC32_FOLDING

// The code with 128-bit values is compiled for those instructions alone, the rest of the build
// keeps its baseline. The 32-bit build can be entered from code that keeps the stack only 4-byte
// aligned (window procedures and callbacks), and 128-bit spills need 16: realign on entry there.
#define ZIP_CRC32_TARGET __attribute__((target("pclmul,sse4.1")))
#if defined(__i386__)
#define ZIP_CRC32_ENTRY __attribute__((force_align_arg_pointer))
#else
#define ZIP_CRC32_ENTRY
#endif

// A pair of constants: `low` multiplies the low 64 bits of a register (the earlier bytes),
// `high` the high ones.
ZIP_CRC32_TARGET inline __m128i ConstantPair(std::uint64_t low, std::uint64_t high) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

ZIP_CRC32_TARGET inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// value * x^D + next (mod P, not reduced), with the constants of D.
ZIP_CRC32_TARGET inline __m128i Fold(__m128i value, __m128i constants, __m128i next) {
    const __m128i early = _mm_clmulepi64_si128(value, constants, 0x00);
    const __m128i late = _mm_clmulepi64_si128(value, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(early, late), next);
}

// The CRC register for a 128-bit value V (top degree 127) that stands for everything so far:
// V*x^32 mod P, in three carry-less steps.
//  1. V*x^32 = E*x^96 + F*x^32. E times (x^96 mod P) has top degree 95; F moved to the low 64
//     bits also reads as top degree 95, which is F*x^32. Their sum W has 96 bits.
//  2. W = A*x^64 + B with A its low 32 bits (top degree 31, times x^64) and B the next 64:
//     A times (x^64 mod P) has top degree 63, like B moved down by 32 bits. Their sum U has
//     64 bits, degree at most 63, and U = V*x^32 mod P still.
//  3. Barrett: with mu = floor(x^64 / P), the quotient of U by P is the top 32 bits of
//     (U's top 32 bits) * mu, exactly, because U has degree below 64. U - q*P leaves the
//     remainder in U's bits 32..63, which is the register (top degree 31).
ZIP_CRC32_TARGET inline std::uint32_t Reduce(__m128i value) {
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i reduce = ConstantPair(Reduce96, Reduce64);
    const __m128i barrett = ConstantPair(Mu, ReflectedPolynomial);
    const __m128i w = _mm_xor_si128(_mm_clmulepi64_si128(value, reduce, 0x00), _mm_srli_si128(value, 8));
    const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(w, low32), reduce, 0x10), _mm_srli_si128(w, 4));
    const __m128i quotient = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(u, low32), barrett, 0x00), low32);
    const __m128i remainder = _mm_xor_si128(u, _mm_clmulepi64_si128(quotient, barrett, 0x10));
    return static_cast<std::uint32_t>(_mm_extract_epi32(remainder, 1));
}

// Folds the whole 16-byte blocks of bytes[0, count), count >= FoldingMinimum, and returns the
// register after them. The register enters as the first 32 bits of the first block: XORed there
// it counts crc * x^(8*count), which is what the byte-wise register would carry to the end.
//
// Four lanes side by side: a fold waits only on the previous fold of its own lane, so the
// multiplier is kept busy instead of waiting on each product.
ZIP_CRC32_TARGET ZIP_CRC32_ENTRY std::uint32_t FoldBlocks(std::uint32_t crc, const std::uint8_t* bytes,
                                                          std::size_t count) {
    __m128i lane0 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i lane1 = Load(bytes + 16);
    __m128i lane2 = Load(bytes + 32);
    __m128i lane3 = Load(bytes + 48);
    bytes += 64;
    count -= 64;

    const __m128i fold512 = ConstantPair(Fold512Early, Fold512Late);
    while (count >= 64) {
        lane0 = Fold(lane0, fold512, Load(bytes));
        lane1 = Fold(lane1, fold512, Load(bytes + 16));
        lane2 = Fold(lane2, fold512, Load(bytes + 32));
        lane3 = Fold(lane3, fold512, Load(bytes + 48));
        bytes += 64;
        count -= 64;
    }

    // The four lanes into one, then the remaining whole blocks.
    const __m128i fold128 = ConstantPair(Fold128Early, Fold128Late);
    __m128i value = Fold(lane0, fold128, lane1);
    value = Fold(value, fold128, lane2);
    value = Fold(value, fold128, lane3);
    while (count >= 16) {
        value = Fold(value, fold128, Load(bytes));
        bytes += 16;
        count -= 16;
    }
    return Reduce(value);
}

#undef ZIP_CRC32_TARGET
#undef ZIP_CRC32_ENTRY

#endif  // ZIP_CRC32_FOLDING

}  // namespace

std::uint32_t UpdateWithTables(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    while (count >= SliceCount) {
        const std::uint32_t word0 = crc ^ LoadLittle32(bytes);
        const std::uint32_t word1 = LoadLittle32(bytes + 4);
        const std::uint32_t word2 = LoadLittle32(bytes + 8);
        const std::uint32_t word3 = LoadLittle32(bytes + 12);
        crc = SliceTables[15][word0 & 0xFF] ^ SliceTables[14][(word0 >> 8) & 0xFF] ^
              SliceTables[13][(word0 >> 16) & 0xFF] ^ SliceTables[12][word0 >> 24] ^ SliceTables[11][word1 & 0xFF] ^
              SliceTables[10][(word1 >> 8) & 0xFF] ^ SliceTables[9][(word1 >> 16) & 0xFF] ^
              SliceTables[8][word1 >> 24] ^ SliceTables[7][word2 & 0xFF] ^ SliceTables[6][(word2 >> 8) & 0xFF] ^
              SliceTables[5][(word2 >> 16) & 0xFF] ^ SliceTables[4][word2 >> 24] ^ SliceTables[3][word3 & 0xFF] ^
              SliceTables[2][(word3 >> 8) & 0xFF] ^ SliceTables[1][(word3 >> 16) & 0xFF] ^ SliceTables[0][word3 >> 24];
        bytes += SliceCount;
        count -= SliceCount;
    }
    while (count-- > 0) crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool FoldingAvailable() {
#if ZIP_CRC32_FOLDING
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return available;
#else
    return false;
#endif
}

std::uint32_t UpdateWithFolding(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
#if ZIP_CRC32_FOLDING
    if (count >= FoldingMinimum) {
        const std::size_t whole = count & ~std::size_t{15};
        crc = FoldBlocks(crc, bytes, whole);
        bytes += whole;
        count -= whole;
    }
#endif
    return UpdateWithTables(crc, bytes, count);
}

std::uint32_t Update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    if (count >= FoldingMinimum && FoldingAvailable()) return UpdateWithFolding(crc, bytes, count);
    return UpdateWithTables(crc, bytes, count);
}

}  // namespace zip::crc32
