// Reads the fields of a fuzz input one after another; past the end every field reads as zero,
// so any byte string is a valid input. The writer produces the same layout for the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }
    size_t remaining() const { return empty() ? 0 : size_ - offset_; }

    template <class T> T read()
    {
        T value{};
        size_t n = remaining() < sizeof(T) ? remaining() : sizeof(T);
        if (n)
            std::memcpy(&value, data_ + offset_, n);
        offset_ += sizeof(T);
        return value;
    }
    uint8_t byte() { return read<uint8_t>(); }
    bool flag() { return byte() & 1; }
    // A value in [0, count).
    uint32_t choice(uint32_t count) { return count ? read<uint16_t>() % count : 0; }
    // One of the given values, chosen by a byte.
    template <class T, size_t N> T one_of(const T (&values)[N]) { return values[byte() % N]; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t offset_ = 0;
};

class FuzzOutput {
public:
    template <class T> void write(T value)
    {
        const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    }
    void byte(uint8_t value) { write(value); }
    void choice(uint16_t value) { write(value); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};
