// A shared-memory camera frame filled with a recognisable byte pattern.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/frames.h"

namespace resource_test {

struct Frame {
    explicit Frame(size_t bytes) : owner(bytes), fd(owner.fd()), data(owner.data()), size(bytes) {
        EXPECT_TRUE(owner.ok()) << "frame allocation failed: " << owner.status();
        Fill(1);
    }
    // Bytes that differ from row to row and from one seed to the next.
    void Fill(unsigned seed) {
        for (size_t i = 0; data != nullptr && i < size; ++i)
            data[i] = static_cast<unsigned char>(i * 31 + seed * 7 + i / 251);
    }
    std::vector<unsigned char> Bytes() const {
        return data ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
    }

    veruz::Frame owner;
    int fd;
    unsigned char* data;
    size_t size;
};

}  // namespace resource_test
