// Inflate's block bit reader for processors whose registers hold 32 bits, with the interface and
// the hand-over rule of BasicBlockBits (block_bits.h). A 64-bit bit buffer takes a pair of
// registers there, and two instructions or more for each shift; this reader keeps no buffer at
// all: only the input pointer and a bit position below it. Bits() loads the 32-bit word at the
// pointer and shifts the position's bits out, Drop adds to the position, and a top-up moves the
// pointer on by the position's whole bytes, which leaves at least 25 bits in reach; a step uses
// at most 24 of them before the next top-up, so the position stays below 32.
//
// A step may need more bits than that: it may take up to SureTopUps more top-ups without a check
// (TopUpSure), since a checked top-up that succeeds leaves enough bytes in the block for them.
//
// The plain reader's bits when the loop starts come from the last bytes it read; the reader
// starts on those bytes again, so it starts only when they are in the current block
// (Available()).
#pragma once

#include <cstdint>

#include "zip/little_endian.h"
#include "zip/unzip/streams.h"

namespace zip {

template <std::uint32_t SureTopUps>
class ByteBitReader {
public:
    using Word = std::uint32_t;
    static constexpr std::uint32_t SureTopUpsPerStep = SureTopUps;
    // The bits a step may drop after a top-up: the position, below 8 after the top-up, stays
    // below 32, and Bits() reaches the bits up to there.
    static constexpr std::uint32_t BitsAfterTopUp = 24;
    // The unread bytes a checked top-up needs: its own 4-byte load, and the loads after the sure
    // top-ups that follow it, each of which moves on by at most 3 bytes.
    static constexpr std::uint32_t ReservedBytes = 4 + SureTopUps * 3;

    // True when the current block has enough unread bytes for a fast loop to start, and holds
    // the bytes that the plain reader's bits came from.
    static bool Available() {
        return State.InputLast + 1 - State.InputPos >= static_cast<std::int32_t>(ReservedBytes) &&
               State.BitCount <= 8 * State.InputPos;
    }

    // Takes over the bit reader's state: back to the byte its first unread bit is in. Only when
    // Available().
    ByteBitReader()
        : input_(State.InputBuffer.data()),
          in_(input_ + State.InputPos - (State.BitCount + 7) / 8),
          lastTopUp_(input_ + (State.InputLast + 1) - ReservedBytes),
          position_((State.BitCount + 7) / 8 * 8 - State.BitCount) {}

    // Moves the pointer on to the byte of the next unread bit; false when fewer than
    // ReservedBytes unread bytes are left from there (the reader stays exact either way).
    bool TopUp() {
        TopUpSure();
        return in_ <= lastTopUp_;
    }

    // A top-up without the check: at most SureTopUps of them after each TopUp() that succeeded.
    void TopUpSure() {
        in_ += (position_ >> 3) & 3;
        position_ &= 7;
    }

    void Need(std::uint32_t) const {}
    // The next bits: BitsAfterTopUp of them after a top-up, less those dropped since.
    Word Bits() const { return LoadLittle32(in_) >> (position_ & 31); }
    // Drops the number of bits in the low byte of n (Inflate's packed table entries): the bits
    // above it only disturb the position's bits above the low byte, since a step drops at most
    // BitsAfterTopUp bits between top-ups and a top-up clears them.
    void Drop(std::uint32_t n) { position_ += n; }

    // Hands the position back to the plain reader: the input block's position after the byte
    // the next unread bit is in, and that byte's unread bits.
    void Return() {
        const std::uint32_t position = position_ & 31;
        std::uint32_t inputPos = static_cast<std::uint32_t>(in_ - input_) + position / 8;
        const std::uint32_t used = position % 8;  // of the byte at inputPos
        State.BitBuffer = 0;
        State.BitCount = 0;
        if (used != 0) {
            State.BitBuffer = static_cast<std::uint32_t>(input_[inputPos] >> used);
            State.BitCount = static_cast<std::uint8_t>(8 - used);
            ++inputPos;
        }
        State.InputPos = static_cast<std::int16_t>(inputPos);
    }

private:
    const std::uint8_t* input_;
    const std::uint8_t* in_;
    const std::uint8_t* lastTopUp_;
    // The bits of *in_ and after already used; exact in the low 5 bits only (see Drop).
    std::uint32_t position_;
};

}  // namespace zip
