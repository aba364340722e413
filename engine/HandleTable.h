// Handles that stand for objects in calls from foreign code, checked on
// every use: a handle whose object is gone reaches nothing.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dorvel {

// A handle is a slot number and the slot's generation, packed into a
// pointer-sized value; never 0. Closing a handle bumps the generation, so a
// handle kept after its object went away matches nothing, even when its slot
// serves another object by then. Slots are never freed: any value a caller
// passes can be checked without touching freed memory.
template <typename T>
class THandleTable {
public:
    THandleTable() = default;
    ~THandleTable()
    {
        for (std::atomic<Slot*>& chunk : chunks_)
            delete[] chunk.load();
    }
    THandleTable(const THandleTable&) = delete;
    THandleTable& operator=(const THandleTable&) = delete;

    // A new handle for object. Throws std::bad_alloc, or std::length_error
    // when every slot is taken.
    void* Open(T* object)
    {
        uint32_t index;
        {
            std::lock_guard lock(freeLock_);
            if (!free_.empty()) {
                index = free_.back();
                free_.pop_back();
            } else {
                if (used_ == kChunks * kChunkSize)
                    throw std::length_error("Too many extension calls at once");
                index = used_;
                if (!chunks_[index / kChunkSize].load(std::memory_order_relaxed))
                    chunks_[index / kChunkSize].store(new Slot[kChunkSize], std::memory_order_release);
                ++used_;
            }
        }
        Slot& slot = SlotAt(index);
        std::lock_guard lock(slot.lock);
        slot.object = object;
        return Pack(index, slot.generation);
    }

    // After Close returns, no Use of the handle reaches the object any more;
    // a Use running at that moment is waited for. On the thread of a Use
    // abandoned by a processor fault (which left the slot locked), Close takes
    // the slot over.
    void Close(void* handle)
    {
        const uint32_t index = IndexOf(handle);
        Slot& slot = SlotAt(index);
        if (slot.holder.load() != std::this_thread::get_id())
            slot.lock.lock();
        slot.holder.store(std::thread::id());
        slot.object = nullptr;
        ++slot.generation;
        slot.lock.unlock();
        std::lock_guard lock(freeLock_);
        free_.push_back(index);
    }

    // Runs work(object) while the handle is open, one Use of a handle at a
    // time, and returns true; false, without running it, for a handle that is
    // not open.
    template <typename Work>
    bool Use(void* handle, Work&& work)
    {
        const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        const uintptr_t number = value & kIndexMask;
        if (number == 0 || number > kChunks * kChunkSize)
            return false;
        const uint32_t index = static_cast<uint32_t>(number - 1);
        Slot* chunk = chunks_[index / kChunkSize].load(std::memory_order_acquire);
        if (!chunk)
            return false;
        Slot& slot = chunk[index % kChunkSize];
        std::lock_guard lock(slot.lock);
        if (!slot.object || Pack(index, slot.generation) != handle)
            return false;
        Holding holding(slot);
        work(*slot.object);
        return true;
    }

private:
    static constexpr unsigned kIndexBits = sizeof(uintptr_t) * CHAR_BIT / 2;
    static constexpr uintptr_t kIndexMask = (uintptr_t(1) << kIndexBits) - 1;
    static constexpr uint32_t kChunkSize = 256;
    static constexpr uint32_t kChunks = sizeof(uintptr_t) == 8 ? 4096 : 255;

    struct Slot {
        std::mutex lock;
        // The thread inside a Use, so that Close can tell a Use that a fault
        // abandoned on its own thread.
        std::atomic<std::thread::id> holder;
        T* object = nullptr;
        uintptr_t generation = 0;
    };
    struct Holding {
        explicit Holding(Slot& s) : slot(s) { slot.holder.store(std::this_thread::get_id()); }
        ~Holding() { slot.holder.store(std::thread::id()); }
        Slot& slot;
    };

    static void* Pack(uint32_t index, uintptr_t generation)
    {
        return reinterpret_cast<void*>((generation << kIndexBits) | (uintptr_t(index) + 1));
    }
    static uint32_t IndexOf(void* handle)
    {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(handle) & kIndexMask) - 1);
    }
    Slot& SlotAt(uint32_t index) { return chunks_[index / kChunkSize].load(std::memory_order_acquire)[index % kChunkSize]; }

    std::atomic<Slot*> chunks_[kChunks] {};
    std::mutex freeLock_;
    std::vector<uint32_t> free_;
    uint32_t used_ = 0;
};

} // namespace dorvel
