// SHA-256 (FIPS 180-4) of a byte string, as 64 lowercase hex digits: the fingerprints of the golden
// output files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devarev::test {

// Computes a SHA-256 digest incrementally. Bytes passed to update() collect in a 64-byte block,
// and each full block is folded into the eight-word state by compress(). hex() pads through the
// same path and prints the state, which leaves the state and the bit count altered, so one object
// serves one message. sha256_hex() wraps that sequence for a byte vector.
class Sha256 {
 public:
  void update(const unsigned char* data, std::size_t n) {
    bits_ += static_cast<std::uint64_t>(n) * 8;
    for (std::size_t i = 0; i < n; ++i) {
      block_[fill_++] = data[i];
      if (fill_ == 64) {
        compress();
        fill_ = 0;
      }
    }
  }

  // Pads the message (a 1 bit, zeros, the 64-bit big-endian bit count) and returns the digest in hex.
  std::string hex() {
    // Saved first because the padding below goes through update(), which would add its own bits to
    // the count.
    const std::uint64_t bits = bits_;
    const unsigned char one = 0x80, zero = 0;
    // With 55 bytes pending the marker brings fill_ to 56 and no zeros follow; with 60 it reaches
    // 61, so the zeros finish that block, compress it and run on to 56 in another.
    update(&one, 1);
    while (fill_ != 56) update(&zero, 1);
    // Written straight into the block: 56 + 8 fills it exactly, and since update() is bypassed,
    // compress() has to be called here.
    for (int k = 7; k >= 0; --k) block_[fill_++] = static_cast<unsigned char>(bits >> (8 * k));
    compress();
    fill_ = 0;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taking nibbles from the top keeps leading zeros, so each word gives eight digits.
    for (std::uint32_t w : h_)
      for (int k = 28; k >= 0; k -= 4) out += digits[(w >> k) & 0xF];
    return out;
  }

 private:
  // n must stay within 1 to 31, as a shift by 32 is undefined.
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress() {
    // The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
    static const std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    // Big-endian load; the casts keep a byte of 0x80 or more from being shifted into the sign bit
    // of an int.
    for (int t = 0; t < 16; ++t)
      w[t] = static_cast<std::uint32_t>(block_[4 * t]) << 24 | static_cast<std::uint32_t>(block_[4 * t + 1]) << 16 |
             static_cast<std::uint32_t>(block_[4 * t + 2]) << 8 | block_[4 * t + 3];
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding to the previous state chains the blocks, so their order matters.
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  // The first 32 bits of the fractional parts of the square roots of the first 8 primes.
  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  // Below 64 between calls, so block_ always has room for the next byte.
  std::size_t fill_ = 0;
  std::uint64_t bits_ = 0;
};

inline std::string sha256_hex(const std::vector<unsigned char>& bytes) {
  Sha256 s;
  s.update(bytes.data(), bytes.size());
  return s.hex();
}

}  // namespace devarev::test
