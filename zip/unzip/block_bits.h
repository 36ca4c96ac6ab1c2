// A local bit reader over the current input block, for the fast loops of Inflate, Explode,
// Unreduce and Unshrink, and PlainBits, the plain bit reader behind the same interface, so that
// a decoding step is written once for both gears.
//
// It takes over State.BitBuffer and State.BitCount, keeps them in a 64-bit local (or a 32-bit one,
// for Inflate on 32-bit processors) and tops that up with a word at a time straight from
// State.InputBuffer, never past the end of the block: it never refills. A fast loop runs while a top-up is possible and
// hands over to the plain bit reader (NeedBits, DropBits) when the block runs low; Return() then gives every whole byte
// it took ahead back to the block, so the plain reader goes on from the exact bit where the fast loop stopped, reads
// its next block at the same point as it would have, and the message pump, progress and flags behave as if the plain
// reader had done all the work.
#pragma once

#include <algorithm>
#include <cstdint>

#include "zip/little_endian.h"
#include "zip/unzip/streams.h"

namespace zip {

// With WholeWords, Drop takes words whose low byte is the number of bits to drop (Inflate's
// packed table entries) and the count is kept in the low byte only, which saves masking each
// entry; without, Drop takes the number itself and the count stays exact, which saves masking
// the count.
//
// BufferWord is the buffer: 64 bits, or 32 where the processor's registers hold no more (a 64-bit
// buffer there takes a pair of registers and two instructions or more for each shift). A step
// that needs more bits than one top-up leaves may take up to SureTopUps more top-ups without a
// check (TopUpSure): a top-up that succeeds leaves enough bytes in the block for them.
template <bool WholeWords, typename BufferWord = std::uint64_t, std::uint32_t SureTopUps = 0>
class BasicBlockBits {
    static_assert(sizeof(BufferWord) == 8 || sizeof(BufferWord) == 4);
    static constexpr std::uint32_t WordBits = 8 * sizeof(BufferWord);

public:
    using Word = BufferWord;
    static constexpr std::uint32_t SureTopUpsPerStep = SureTopUps;
    static constexpr std::uint32_t TopUpBytes = sizeof(Word);
    // A top-up leaves at least this many bits in the buffer (56 or 24).
    static constexpr std::uint32_t BitsAfterTopUp = WordBits - 8;
    // The unread bytes a fast loop's checked top-up needs: its own load, and the loads of the
    // sure top-ups after it, each of which moves on by at most TopUpBytes - 1 bytes.
    static constexpr std::uint32_t ReservedBytes = TopUpBytes + SureTopUps * (TopUpBytes - 1);

    // True when the current block has enough unread bytes for a fast loop to start.
    static bool Available() { return State.InputLast + 1 - State.InputPos >= static_cast<std::int32_t>(ReservedBytes); }

    // Takes over the bit reader's state (at most 23 bits). Only when Available().
    BasicBlockBits()
        : input_(State.InputBuffer.data()),
          in_(input_ + State.InputPos),
          lastTopUp_(input_ + (State.InputLast + 1) - ReservedBytes),
          buffer_(State.BitBuffer),
          count_(State.BitCount) {}

    // Tops the buffer up to BitsAfterTopUp..WordBits-1 bits; false (nothing taken) when fewer than
    // ReservedBytes unread bytes are left in the block. Bits above the count may hold the next
    // byte already; the next top-up ORs the same byte onto them, so they do no harm.
    bool TopUp() {
        if (in_ > lastTopUp_) return false;
        TopUpSure();
        return true;
    }

    // A top-up without the check: at most SureTopUps of them after each TopUp() that succeeded.
    void TopUpSure() {
        if constexpr (WholeWords) {
            buffer_ |= LoadWord(in_) << (count_ & (WordBits - 1));
            in_ += TopUpBytes - 1 - ((count_ >> 3) & (TopUpBytes - 1));
        } else {
            buffer_ |= LoadWord(in_) << count_;
            in_ += (WordBits - 1 - count_) >> 3;
        }
        count_ |= BitsAfterTopUp;
    }

    // Nothing to do: a step runs only after a top-up left the bits it needs (each fast loop checks
    // that with a static_assert of its longest step against BitsAfterTopUp).
    void Need(std::uint32_t) const {}
    Word Bits() const { return buffer_; }
    std::uint32_t Count() const { return WholeWords ? count_ & 0xFF : count_; }
    // Drops n bits; with WholeWords, the number in the low byte of n (less than WordBits).
    void Drop(std::uint32_t n) {
        buffer_ >>= WholeWords ? n & (WordBits - 1) : n;
        count_ -= n;
    }

    // Hands the bits back to the plain reader: whole bytes taken ahead go back to the block, as
    // far as they came from it.
    void Return() {
        if constexpr (WholeWords) count_ &= 0xFF;
        std::uint32_t inputPos = static_cast<std::uint32_t>(in_ - input_);
        const std::uint32_t giveBack = std::min(count_ >> 3, inputPos);
        inputPos -= giveBack;
        count_ -= giveBack * 8;
        State.InputPos = static_cast<std::int16_t>(inputPos);
        State.BitCount = static_cast<std::uint8_t>(count_);
        State.BitBuffer = static_cast<std::uint32_t>(buffer_ & ((Word{1} << count_) - 1));
    }

private:
    static Word LoadWord(const std::uint8_t* p) {
        if constexpr (sizeof(Word) == 8) {
            return LoadLittle64(p);
        } else {
            return LoadLittle32(p);
        }
    }

    const std::uint8_t* input_;
    const std::uint8_t* in_;
    const std::uint8_t* lastTopUp_;
    Word buffer_;
    // The bits in buffer_; with WholeWords in the low 8 bits only: Drop subtracts whole words,
    // whose bits above the low byte only disturb the bits above it.
    std::uint32_t count_;
};

// The legacy decoders drop bit counts (Inflate, which drops its packed table entries whole, has
// its own reader: InflateBlockBits, inflate_fast.h).
using BlockBits = BasicBlockBits<false>;

// The plain bit reader of streams.h with BlockBits' interface: Need refills as needed (at most
// 16 bits at a time), so a step run through it reads its input blocks exactly where the plain
// reader does.
struct PlainBits {
    static void Need(std::uint32_t n) { NeedBits(static_cast<std::uint8_t>(n)); }
    static std::uint32_t Bits() { return State.BitBuffer; }
    static void Drop(std::uint32_t n) { DropBits(static_cast<std::uint8_t>(n)); }
};

}  // namespace zip
