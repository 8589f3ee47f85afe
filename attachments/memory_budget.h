#pragma once
// Bytes that several threads take from one budget: a share waits until its
// bytes fit beside what the others hold. A share asked for while nothing is
// held is always given, so one larger than the whole budget waits only for
// the others to end.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace attachments {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : budget_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Held for as long as the memory it stands for is in use.
    class Share {
    public:
        Share(MemoryBudget& budget, uint64_t bytes);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        MemoryBudget& budget_;
        uint64_t bytes_;
    };

    // A share for whoever must never wait for one (the item loop: only it
    // frees what archives in memory hold, by writing their items): taken
    // only when it fits at once. Movable; empty when nothing was taken.
    class Reserved {
    public:
        Reserved() = default;
        ~Reserved() { release(); }
        Reserved(Reserved&& other) noexcept;
        Reserved& operator=(Reserved&& other) noexcept;
        Reserved(const Reserved&) = delete;
        Reserved& operator=(const Reserved&) = delete;
        explicit operator bool() const { return budget_ != nullptr; }
        void release();

    private:
        friend class MemoryBudget;
        Reserved(MemoryBudget& budget, uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };
    // Empty when bytes do not fit beside what is held now (even when
    // nothing is held, unlike a Share: a caller that cannot wait has another
    // way to go).
    Reserved tryReserve(uint64_t bytes);

    // Bytes the shares hold now.
    uint64_t held() const;

private:
    void give(uint64_t bytes);
    const uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t held_ = 0;
};

} // namespace attachments
