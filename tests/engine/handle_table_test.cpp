// The checked handles that extensions get as ConnID.
#include "FaultGuard.h"
#include "HandleTable.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace dorvel {
namespace {

struct Object {
    int uses = 0;
    bool closed = false; // written after Close: no Use may see it
};

bool Reaches(THandleTable<Object>& table, void* handle)
{
    return table.Use(handle, [](Object& object) { ++object.uses; });
}

TEST(HandleTable, OnlyAnOpenHandleReachesItsObject)
{
    THandleTable<Object> table;
    Object first;
    Object second;
    void* a = table.Open(&first);
    EXPECT_NE(a, nullptr);
    EXPECT_TRUE(Reaches(table, a));
    table.Close(a);
    // The slot serves the next object; the old handle still reaches nothing.
    void* b = table.Open(&second);
    EXPECT_NE(a, b);
    const struct {
        const char* name;
        void* handle;
        bool reaches;
    } cases[] = {
        { "open", b, true },
        { "closed", a, false },
        { "null", nullptr, false },
        { "slot never used", reinterpret_cast<void*>(uintptr_t(5000)), false },
        { "beyond every slot", reinterpret_cast<void*>(~uintptr_t(0)), false },
        { "a pointer", &second, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reaches(table, c.handle), c.reaches) << c.name;
    EXPECT_EQ(first.uses, 1);
    EXPECT_EQ(second.uses, 1);
    table.Close(b);
    EXPECT_FALSE(Reaches(table, b));
}

// Late callers on other threads race the owner that closes the handle: once
// Close has returned, none of them reaches the object (ThreadSanitizer
// watches the plain fields).
TEST(HandleTable, CloseWaitsForAUseInFlightAndEndsEveryLaterOne)
{
    THandleTable<Object> table;
    std::atomic<void*> current { nullptr };
    std::atomic<bool> done { false };
    std::vector<std::thread> late;
    for (int t = 0; t < 3; ++t)
        late.emplace_back([&] {
            while (!done) {
                void* handle = current.load();
                table.Use(handle, [](Object& object) {
                    EXPECT_FALSE(object.closed);
                    ++object.uses;
                });
                std::this_thread::yield();
            }
        });
    std::vector<Object> objects(100);
    for (Object& object : objects) {
        void* handle = table.Open(&object);
        current = handle;
        std::this_thread::yield();
        table.Close(handle);
        object.closed = true;
    }
    done = true;
    for (std::thread& thread : late)
        thread.join();
}

__attribute__((no_sanitize("undefined"))) void Fault()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

struct FaultingUse {
    THandleTable<Object>* table;
    void* handle;
};

// A processor fault inside a Use jumps over it and leaves its slot locked; the
// same thread's Close takes the slot over instead of waiting for ever.
TEST(HandleTable, CloseAfterAUseAbandonedByAFault)
{
    THandleTable<Object> table;
    Object object;
    FaultingUse use { &table, table.Open(&object) };
    const std::vector<CodeRange> own = ObjectCodeAt(reinterpret_cast<const void*>(&Fault));
    const int signal = RunFaultGuarded(
        [](void* argument) {
            auto* u = static_cast<FaultingUse*>(argument);
            u->table->Use(u->handle, [](Object&) { Fault(); });
        },
        &use, own, "test code");
    EXPECT_EQ(signal, SIGSEGV);
    table.Close(use.handle);
    EXPECT_FALSE(Reaches(table, use.handle));
    // The slot serves again.
    void* again = table.Open(&object);
    EXPECT_TRUE(Reaches(table, again));
    table.Close(again);
}

} // namespace
} // namespace dorvel
