// A local bit reader over the current input block, for the fast loops of Inflate, Explode,
// Unreduce and Unshrink, and PlainBits, the plain bit reader behind the same interface, so that
// a decoding step is written once for both gears.
//
// It takes over State.BitBuffer and State.BitCount, keeps them in a 64-bit local and tops that up
// with 8 bytes at a time straight from State.InputBuffer, never past the end of the block: it
// never refills. A fast loop runs while a top-up is possible and hands over to the plain bit
// reader (NeedBits, DropBits) when the block runs low; Return() then gives every whole byte it
// took ahead back to the block, so the plain reader goes on from the exact bit where the fast
// loop stopped, reads its next block at the same point as it would have, and the message pump,
// progress and flags behave as if the plain reader had done all the work.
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
template <bool WholeWords>
class BasicBlockBits {
public:
    using Word = std::uint64_t;
    static constexpr std::uint32_t TopUpBytes = 8;
    // A top-up leaves at least this many bits in the buffer.
    static constexpr std::uint32_t BitsAfterTopUp = 56;

    // True when the current block has enough unread bytes for a fast loop to start.
    static bool Available() { return State.InputLast + 1 - State.InputPos >= static_cast<std::int32_t>(TopUpBytes); }

    // Takes over the bit reader's state. Only when Available().
    BasicBlockBits()
        : input_(State.InputBuffer.data()),
          in_(input_ + State.InputPos),
          lastTopUp_(input_ + (State.InputLast + 1) - TopUpBytes),
          buffer_(State.BitBuffer),
          count_(State.BitCount) {}

    // Tops the buffer up to 56..63 bits; false (nothing taken) when fewer than 8 unread bytes are
    // left in the block. Bits above the count may hold the next byte already; the next top-up
    // ORs the same byte onto them, so they do no harm.
    bool TopUp() {
        if (in_ > lastTopUp_) return false;
        if constexpr (WholeWords) {
            buffer_ |= LoadLittle64(in_) << (count_ & 63);
            in_ += 7 - ((count_ >> 3) & 7);
        } else {
            buffer_ |= LoadLittle64(in_) << count_;
            in_ += (63 - count_) >> 3;
        }
        count_ |= BitsAfterTopUp;
        return true;
    }

    // Nothing to do: a step runs only after a top-up left the bits it needs (each fast loop checks
    // that with a static_assert of its longest step against BitsAfterTopUp).
    void Need(std::uint32_t) const {}
    std::uint64_t Bits() const { return buffer_; }
    std::uint32_t Count() const { return WholeWords ? count_ & 0xFF : count_; }
    // Drops n bits; with WholeWords, the number in the low byte of n (at most 63).
    void Drop(std::uint32_t n) {
        buffer_ >>= WholeWords ? n & 63 : n;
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
        State.BitBuffer = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count_) - 1));
    }

private:
    const std::uint8_t* input_;
    const std::uint8_t* in_;
    const std::uint8_t* lastTopUp_;
    std::uint64_t buffer_;
    // The bits in buffer_; with WholeWords in the low 8 bits only: Drop subtracts whole words,
    // whose bits above the low byte only disturb the bits above it.
    std::uint32_t count_;
};

// The legacy decoders drop bit counts; Inflate drops its packed table entries whole (inflate_fast.h:
// on 32-bit processors it reads through ByteBitReader, byte_bit_reader.h, instead).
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
