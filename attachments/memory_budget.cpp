#include "attachments/memory_budget.h"

namespace attachments {

MemoryBudget::Share::Share(MemoryBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes)
{
    std::unique_lock lock(budget_.mutex_);
    budget_.freed_.wait(lock, [&] { return budget_.held_ == 0 || budget_.held_ + bytes_ <= budget_.budget_; });
    budget_.held_ += bytes_;
}

MemoryBudget::Share::~Share() { budget_.give(bytes_); }

MemoryBudget::Reserved::Reserved(Reserved&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_)
{
    other.budget_ = nullptr;
}

MemoryBudget::Reserved& MemoryBudget::Reserved::operator=(Reserved&& other) noexcept
{
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Reserved::release()
{
    if (budget_) budget_->give(bytes_);
    budget_ = nullptr;
}

MemoryBudget::Reserved MemoryBudget::tryReserve(uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    if (bytes > budget_ || held_ > budget_ - bytes) return {};
    held_ += bytes;
    return Reserved(*this, bytes);
}

void MemoryBudget::give(uint64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    freed_.notify_all();
}

uint64_t MemoryBudget::held() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace attachments
