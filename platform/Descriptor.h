#pragma once
// An open file descriptor, closed when its owner goes, however a read or write ends.

#include <unistd.h>

#include <utility>

namespace pv {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    // -1 when the open failed.
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace pv
